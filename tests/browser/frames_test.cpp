// Frames by name and prefix, including a cross-site frame that runs in its own process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    site().reset();
    page->navigate(site().url("/frames.html"));
  }
  TestPage page;
};

TEST_F(Frames, FoundByNameAndByNamePrefixIncludingTheCrossSiteOne) {
  const Frame same = page->wait_for_frame("mainFrame");
  const Frame cross = page->wait_for_frame("xo_frame_", true);
  EXPECT_EQ(cross.name(), "xo_frame_1712345678");
  EXPECT_EQ(cross.url(), site().url("/child.html?who=cross", "cross"));
  EXPECT_EQ(cross.parent_id(), page->main_frame().id());
  EXPECT_FALSE(page->frame_by_name("nothing"));
  ASSERT_TRUE(page->frame_by_name_prefix("xo_"));

  // Each frame answers in its own document, also the one in another process.
  const Frame inner = page->wait_for_frame("inner");
  EXPECT_EQ(same.evaluate("() => document.querySelector('.who').textContent"), "frame same");
  EXPECT_EQ(cross.evaluate("() => location.host"),
            site().host("cross") + ":" + std::to_string(site().port()));
  EXPECT_EQ(inner.evaluate("() => document.getElementById('deep').textContent"), "깊은 곳");
  EXPECT_EQ(cross.evaluate("() => Intl.DateTimeFormat().resolvedOptions().timeZone"), "Asia/Seoul");
  EXPECT_EQ(cross.evaluate("() => navigator.language"), "ko-KR");
}

TEST_F(Frames, ListsEveryFrameMainFirstInTreeOrder) {
  page->wait_for_frame("xo_frame_", true);
  const Frame cross = page->wait_for_frame("xo_frame_", true);
  cross.locator("#b").wait_for(ElementState::attached);
  // Both children hold an "inner" frame; wait for the cross-site one's too.
  for (int i = 0; i < 100; ++i) {
    if (page->frames().size() == 5u) break;
    std::this_thread::sleep_for(20ms);
  }
  const auto frames = page->frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_TRUE(frames[0].is_main());
  EXPECT_EQ(frames[1].name(), "mainFrame");
  EXPECT_EQ(frames[2].name(), "inner");
  EXPECT_EQ(frames[3].name(), "xo_frame_1712345678");
  EXPECT_EQ(frames[4].name(), "inner");
  EXPECT_EQ(frames[4].parent_id(), frames[3].id());
}

TEST_F(Frames, ClicksLandInsideNestedAndCrossSiteFrames) {
  const Frame same = page->wait_for_frame("mainFrame");
  const Frame cross = page->wait_for_frame("xo_frame_", true);
  same.locator("#b").click();
  cross.locator("text=안쪽 버튼").click();
  ASSERT_TRUE(site().wait_for_records("frame-click", 2, 5000ms));
  EXPECT_EQ(same.evaluate("() => window.clicks"), 1);
  EXPECT_EQ(cross.evaluate("() => window.clicks"), 1);
  const auto rec = site().records("frame-click");
  EXPECT_EQ(rec[1].host, site().host("cross"));
  // The event lands in the middle of the button, so the frame offsets were added correctly.
  const json box = cross.evaluate(
      "() => { const r = document.getElementById('b').getBoundingClientRect();"
      " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; }");
  EXPECT_NEAR(rec[1].data["x"].get<double>(), box["x"].get<double>(), 1.5);
  EXPECT_NEAR(rec[1].data["y"].get<double>(), box["y"].get<double>(), 1.5);
}

TEST_F(Frames, EveryFramesContentIsItsOwnHtml) {
  page->wait_for_frame("xo_frame_", true).locator("#b").wait_for(ElementState::attached);
  const std::string top = page->content();
  EXPECT_TRUE(top.starts_with("<!DOCTYPE html>\n<html>")) << top.substr(0, 40);
  EXPECT_NE(top.find("top button"), std::string::npos);
  const std::string cross = page->wait_for_frame("xo_frame_", true).content();
  EXPECT_NE(cross.find("안쪽 버튼"), std::string::npos);
  EXPECT_EQ(cross.find("top button"), std::string::npos);
}

TEST_F(Frames, ANavigatedFrameIsFollowedToItsNewDocument) {
  Frame same = page->wait_for_frame("mainFrame");
  same.locator("#b").wait_for(ElementState::attached);
  same.evaluate("() => { location.href = '/blank.html'; }");
  page->locator("iframe[name=mainFrame]").wait_for(ElementState::attached);
  EXPECT_EQ(same.locator("#hello").inner_text(5000ms), "안녕하세요");
  EXPECT_EQ(same.url(), site().url("/blank.html"));
}

// The page keeps the document it left for going back, so no frame of it is ever detached; its
// frames must still leave the list, or a name would find a dead frame.
TEST_F(Frames, TheFramesOfADocumentLeftBehindAreGone) {
  page->wait_for_frame("xo_frame_", true);
  page->navigate(site().url("/blank.html"));
  EXPECT_EQ(page->frames().size(), 1u);
  EXPECT_FALSE(page->frame_by_name("mainFrame"));
  page->navigate(site().url("/frames.html"));
  const Frame again = page->wait_for_frame("mainFrame");
  EXPECT_EQ(again.evaluate("() => document.querySelector('.who').textContent"), "frame same");
}

}  // namespace
}  // namespace vl::browser
