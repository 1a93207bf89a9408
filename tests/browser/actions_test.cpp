// Clicking, checking, choosing and typing as a user would, with the checks that make it safe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

// The page member is built with the fixture object, before SetUp runs, so each test gets its own
// tab while the browser and the site are shared with the other tests. The reset clears what an
// earlier test left on the site.
class Actions : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }
  TestPage page;
};

TEST_F(Actions, AnOverlayReceivingTheClickMakesItWaitAndForceGoesThrough) {
  page->navigate(site().url("/shadow.html"));
  try {
    // The short timeout bounds the wait: the click keeps retrying while the layer covers the
    // button and then raises TimeoutError, whose text must name both the action and the obstacle.
    page->locator("#send").click({.timeout = 1500ms});
    FAIL();
  } catch (const TimeoutError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("clicking locator('#send')"), std::string::npos) << what;
    EXPECT_NE(what.find("intercepts pointer events"), std::string::npos) << what;
  }
  // The timed-out click must not have reached the button late or in part.
  EXPECT_EQ(page->evaluate("() => window.sent"), 0);
  // Forced, the click is sent at the button's place; the layer on top takes it.
  page->locator("#send").click({.force = true});
  EXPECT_EQ(page->evaluate("() => window.sent"), 0);
  // The layer's close button lives in a shadow root; closing it frees the button.
  page->locator("#overlay-host >> text=닫기").click();
  page->locator("#send").click();
  EXPECT_EQ(page->evaluate("() => window.sent"), 1);
  page->locator("text=안쪽 누르기").click();
  // The record travels from the page to the site on its own time, so it is waited for rather than
  // read at once.
  EXPECT_TRUE(site().wait_for_records("shadow-click", 1, 5000ms));
}

TEST_F(Actions, ClickCountsOneToThreeReachThePage) {
  page->navigate(site().url("/form.html"));
  page->locator("#counter").click();
  page->locator("#counter").click({.click_count = 2});
  page->locator("#counter").click({.click_count = 3});
  // A click with a count of n reports details 1 to n, so counts 1, 2 and 3 give 1, then 1, 2, then
  // 1, 2, 3.
  EXPECT_EQ(page->evaluate("() => window.details"), json::array({1, 1, 2, 1, 2, 3}));
  // A triple click selects the whole line; trim() drops a line break the selection may carry at
  // its end.
  page->locator("#line").click({.click_count = 3});
  EXPECT_EQ(page->evaluate("() => getSelection().toString().trim()"), "한 줄을 통째로 고른다");
  // Three is the highest count accepted; four is refused as a bad request, not retried until a
  // timeout.
  EXPECT_THROW(page->locator("#counter").click({.click_count = 4}), ElementError);
}

TEST_F(Actions, WaitsForAMovingElementToStandStill) {
  page->navigate(site().url("/moving.html"));
  page->locator("#mover").click({.timeout = 5000ms});
  // Exactly one: a click attempted during the movement and repeated afterwards would show as two.
  EXPECT_EQ(page->evaluate("() => window.moverClicks"), 1);
}

TEST_F(Actions, ADisabledButtonIsNeverClicked) {
  page->navigate(site().url("/form.html"));
  try {
    page->locator("#disabled").click({.timeout = 1500ms});
    FAIL();
  } catch (const TimeoutError& e) {
    // The timeout text has to give the reason for waiting, so a disabled button can be told from a
    // covered or absent one.
    EXPECT_NE(std::string(e.what()).find("element is disabled"), std::string::npos) << e.what();
  }
}

TEST_F(Actions, CheckingVerifiesTheBoxChanged) {
  page->navigate(site().url("/form.html"));
  const Locator agree = page->locator("#agree");
  agree.check();
  EXPECT_TRUE(agree.is_checked());
  agree.check();  // already checked: nothing to do
  EXPECT_TRUE(agree.is_checked());
  agree.uncheck();
  EXPECT_FALSE(agree.is_checked());
  // The box was just unchecked, so a click on its label text must switch it on again.
  page->locator("text=동의합니다").click();
  EXPECT_TRUE(agree.is_checked());
  try {
    // This box does not stay checked after the click, which ends in ElementError with this exact
    // text and not in a timeout.
    page->locator("#stubborn").check(2000ms);
    FAIL();
  } catch (const ElementError& e) {
    EXPECT_STREQ(e.what(), "Clicking did not check locator('#stubborn')");
  }
}

TEST_F(Actions, ChoosesSelectOptionsByValueOrLabel) {
  page->navigate(site().url("/form.html"));
  const Locator select = page->locator("#visibility");
  EXPECT_EQ(select.select_option("private"), "private");
  EXPECT_EQ(page->evaluate("() => window.changedTo"), "private");
  // The argument here is the visible label, and the answer is the option's value, so callers get
  // the same kind of result whichever way they choose.
  EXPECT_EQ(select.select_option("이웃공개"), "neighbor");
  EXPECT_EQ(select.input_value(), "neighbor");
  try {
    // A missing option may still be added by the page, so it is waited for until the timeout; an
    // element that is no select, as below, fails with ElementError instead.
    select.select_option("서로이웃", 1500ms);
    FAIL();
  } catch (const TimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("no such option yet"), std::string::npos) << e.what();
  }
  EXPECT_THROW(page->locator("#title").select_option("x"), ElementError);
}

TEST_F(Actions, TypesHangulWithADelayAndPressesEnterAndEnd) {
  page->navigate(site().url("/form.html"));
  const Locator body = page->locator("#body");
  const auto start = std::chrono::steady_clock::now();
  body.type("안녕 abc", 30ms);
  // The text has six characters (two syllables, a space, three letters), so a 30ms delay for each
  // takes at least 180ms. Only the lower bound is checked, as a slow machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 6 * 30ms);
  // From here keys go to the page and land in whatever has the focus, which is the body field
  // after type(). Home and End move the caret, so X lands in front of the text and Y behind it.
  page->press("Home");
  page->type_text("X");
  page->press("End");
  page->type_text("Y");
  page->press("Enter");
  page->type_text("둘째 줄");
  EXPECT_EQ(body.input_value(), "X안녕 abcY\n둘째 줄");
  const json keys = page->evaluate("() => window.keys");
  EXPECT_NE(std::find(keys.begin(), keys.end(), "End"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Enter"), keys.end());
}

TEST_F(Actions, FillReplacesTextInInputsAndEditableElements) {
  page->navigate(site().url("/form.html"));
  page->locator("#title").fill("첫 제목");
  // The second fill shows replacement: appending would leave both titles in the field.
  page->locator("#title").fill("오늘의 맛집 기록");
  EXPECT_EQ(page->locator("#title").input_value(), "오늘의 맛집 기록");
  page->locator("#editor").fill("새 본문");
  EXPECT_EQ(page->locator("#editor").inner_text(), "새 본문");
  page->locator("#title").fill("");
  EXPECT_EQ(page->locator("#title").input_value(), "");
  EXPECT_THROW(page->locator("#line").fill("x"), ElementError);
}

}  // namespace
}  // namespace vl::browser

namespace vl::browser {
namespace {

// A type of its own shows that the guard's exception comes out of click() unchanged, not wrapped
// in a browser error.
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("cancelled") {}
};

TEST_F(Actions, AStepGuardStopsAClickBeforeThePress) {
  page->navigate(site().url("/form.html"));
  auto& b = test::shared_browser();
  int steps = 0;
  // Steps are counted from 1, so -1 never matches and the first click runs through, only to be
  // measured.
  int stop_at = -1;
  b.set_step_guard([&] {
    ++steps;
    if (steps == stop_at) throw Cancelled();
  });
  page->locator("#counter").click();
  const int per_click = steps;
  ASSERT_GE(per_click, 2);
  // Cancelled at the last step, the press itself, after all checks passed.
  steps = 0;
  stop_at = per_click;
  EXPECT_THROW(page->locator("#counter").click(), Cancelled);
  // The guard refers to locals of this test while the browser lives on, and evaluate() below
  // should run without it.
  b.set_step_guard(nullptr);
  // Only the measuring click left a detail; the cancelled one added none.
  EXPECT_EQ(page->evaluate("() => window.details"), json::array({1}));
}

}  // namespace
}  // namespace vl::browser
