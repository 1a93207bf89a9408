// Where the window goes for each kind of work, and the page scaled into a narrow slot.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "browser_env.hpp"
#include "core/log.hpp"
#include "publish/window.hpp"

namespace vl::publish {
namespace {

using namespace std::chrono_literals;
using browser::WindowBounds;
using browser::WindowState;
using nlohmann::json;
using test::site;
using test::TestPage;

// The window manager applies changes a moment after the call returns.
WindowBounds settle(browser::Page& page, const std::function<bool(const WindowBounds&)>& done) {
  WindowBounds b = page.window_bounds();
  for (int i = 0; i < 100 && !done(b); ++i) {
    std::this_thread::sleep_for(20ms);
    b = page.window_bounds();
  }
  return b;
}

bool at(const WindowBounds& b, const Bounds& want) {
  return b.state == WindowState::normal && b.left == want.left && b.top == want.top &&
         b.width == want.width && b.height == want.height;
}

class WindowPlacement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::headless()) GTEST_SKIP() << "needs a real window";
    stage(std::nullopt);
    page->navigate(site().url("/form.html"));
  }
  void TearDown() override { stage(std::nullopt); }
  void place(const Bounds& b) {
    page->set_window_state(WindowState::normal);
    page->set_window_bounds(b.left, b.top, b.width, b.height);
    settle(*page, [&](const WindowBounds& w) { return at(w, b); });
  }
  TestPage page;
};

// Collects the placement warnings while it lives.
class Warnings {
 public:
  Warnings() {
    log::set_sink([this](std::string_view line) {
      auto j = json::parse(line);
      std::lock_guard lock(m_);
      if (j.value("msg", "") == "크롬 창 자리를 바꾸지 못했다 — 일은 계속한다") lines_.push_back(j);
    });
  }
  ~Warnings() { log::set_sink(nullptr); }
  std::vector<json> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<json> lines_;
};

TEST_F(WindowPlacement, AStagedSlotIsTakenByOneWritingTaskOnly) {
  Warnings warnings;
  // From the minimised state of background reading, as a publish after a draft listing would.
  tuck_away(*page);
  const Bounds slot{100, 50, 1000, 700};
  stage(slot);
  EXPECT_EQ(staged(), slot);
  for_writing(*page);
  EXPECT_TRUE(at(settle(*page, [&](const WindowBounds& w) { return at(w, slot); }), slot));
  EXPECT_FALSE(staged());

  // The next writing task finds no slot: it restores and fronts the window where it stands.
  const Bounds moved{200, 80, 1200, 800};
  place(moved);
  tuck_away(*page);
  for_writing(*page);
  EXPECT_TRUE(at(settle(*page, [&](const WindowBounds& w) { return at(w, moved); }), moved));

  // A slot cleared before use is not used either.
  stage(slot);
  stage(std::nullopt);
  for_login(*page);
  for_writing(*page);
  EXPECT_TRUE(at(settle(*page, [&](const WindowBounds& w) { return at(w, moved); }), moved));
  EXPECT_TRUE(warnings.lines().empty()) << "every placement call was accepted";
  // Pages keep working whatever the window went through.
  EXPECT_EQ(page->evaluate("() => document.title"), "form");
}

TEST_F(WindowPlacement, FittedScalesANarrowWindowAndAlwaysRestoresScaleOne) {
  const json box = page->evaluate(
      "() => { const r = document.getElementById('counter').getBoundingClientRect();"
      " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; }");
  auto click = [&] {
    const int before = page->evaluate("() => window.details.length").get<int>();
    page->mouse_click(box["x"].get<double>(), box["y"].get<double>());
    return page->evaluate("() => window.details.length").get<int>() > before;
  };
  struct Case {
    int width;
    bool throws;
    bool scaled;
  };
  for (const Case c : {Case{1000, false, true}, Case{1000, true, true}, Case{1600, false, false}}) {
    SCOPED_TRACE(c.width);
    SCOPED_TRACE(c.throws);
    place({0, 0, c.width, 800});
    ASSERT_EQ(page->evaluate("() => window.outerWidth"), c.width);
    bool hit_inside = false;
    auto work = [&] {
      // Only to observe the scale: real work never clicks inside this scope.
      hit_inside = click();
      if (c.throws) throw std::runtime_error("injection failed");
      return 7;
    };
    if (c.throws) {
      EXPECT_THROW(fitted(*page, work), std::runtime_error);
    } else {
      EXPECT_EQ(fitted(*page, work), 7);
    }
    EXPECT_EQ(hit_inside, !c.scaled);
    EXPECT_TRUE(click()) << "scale 1 is back";
    EXPECT_EQ(page->evaluate("() => window.innerWidth"), 1440);
  }
}

TEST(WindowPlacementFailure, IsLoggedAndTheWorkGoesOn) {
  auto page = test::shared_browser().new_page();
  page.close();
  Warnings warnings;
  stage(Bounds{10, 10, 800, 600});
  tuck_away(page);
  // Bringing the page to the front is not decoration: a dead page stops writing and login.
  EXPECT_THROW(for_writing(page), browser::TargetClosedError);
  EXPECT_FALSE(staged()) << "the slot belonged to that writing task";
  EXPECT_THROW(for_login(page), browser::TargetClosedError);
  EXPECT_EQ(fitted(page, [] { return 7; }), 7);

  std::vector<std::string> actions;
  for (const auto& w : warnings.lines()) {
    actions.push_back(w.value("action", ""));
    EXPECT_EQ(w.value("level", ""), "warning");
    EXPECT_EQ(w.value("error", ""), "vl::browser::TargetClosedError");
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"tuck_away", "for_writing", "for_login", "fit"}));
}

}  // namespace
}  // namespace vl::publish
