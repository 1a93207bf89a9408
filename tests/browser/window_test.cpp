// Window placement under a real (virtual) screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

class Window : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once, so a headless run never navigates and the test body is
  // not run.
  void SetUp() override {
    if (test::headless()) GTEST_SKIP() << "needs a real window";
    page->navigate(site().url("/form.html"));
  }
  TestPage page;
};

TEST_F(Window, MovesIntoStagedBoundsWhileThePageKeepsItsWidth) {
  page->set_window_state(WindowState::normal);
  page->set_window_bounds(120, 60, 1000, 700);
  WindowBounds b;
  // Polls up to 100 times, 20ms apart, so about two seconds at most. On a timeout the last reading
  // falls through to the checks below, which then report the mismatch.
  for (int i = 0; i < 100; ++i) {
    b = page->window_bounds();
    if (b.width == 1000 && b.left == 120) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(b.left, 120);
  EXPECT_EQ(b.top, 60);
  EXPECT_EQ(b.width, 1000);
  EXPECT_EQ(b.height, 700);
  EXPECT_EQ(b.state, WindowState::normal);
  EXPECT_EQ(page->evaluate("() => window.outerWidth"), 1000);
  // The window is 1000 wide but the page still lays out at 1440, so its layout width does not
  // follow the window.
  EXPECT_EQ(page->evaluate("() => window.innerWidth"), 1440);
}

TEST_F(Window, MinimisingAndRestoringAreAccepted) {
  page->set_window_state(WindowState::minimized);
  // Page work goes on behind a minimised window.
  page->locator("#counter").click();
  EXPECT_EQ(page->evaluate("() => window.details.length"), 1);
  page->set_window_state(WindowState::normal);
  EXPECT_EQ(page->window_bounds().state, WindowState::normal);
}

TEST_F(Window, AScaledPageShowsSmallerAndClicksMissUntilScaleOneIsBack) {
  // Measured once at scale 1 and reused for both clicks, so the scale is the only thing that
  // differs between them.
  const json box = page->evaluate(
      "() => { const r = document.getElementById('counter').getBoundingClientRect();"
      " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; }");
  page->set_page_scale(0.5);
  page->mouse_click(box["x"].get<double>(), box["y"].get<double>());
  EXPECT_EQ(page->evaluate("() => window.details.length"), 0);
  page->set_page_scale(1.0);
  page->mouse_click(box["x"].get<double>(), box["y"].get<double>());
  // Exactly 1 also shows that the click made at scale 0.5 was not counted late.
  EXPECT_EQ(page->evaluate("() => window.details.length"), 1);
  EXPECT_EQ(page->evaluate("() => window.innerWidth"), 1440);
}

}  // namespace
}  // namespace vl::browser
