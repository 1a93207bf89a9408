// Finding elements: CSS, text, shadow roots, scopes, waiting, reading.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

// GoogleTest builds a new fixture object for each test, so page state such as a removed element
// does not carry over to the next one.
class Locators : public ::testing::Test {
 protected:
  TestPage page;
};

struct CountCase {
  const char* selector;
  int count;
  const char* first_text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CountCase. A failing case then prints its selector instead of the raw bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.selector;
}

class LocatorCounts : public Locators, public ::testing::WithParamInterface<CountCase> {};

TEST_P(LocatorCounts, MatchAsDocumented) {
  page->navigate(site().url("/shadow.html"));
  const Locator l = page->locator(GetParam().selector);
  EXPECT_EQ(l.count(), GetParam().count);
  // Rows that expect no match leave first_text unused: reading the text of a missing element would
  // wait the full 2000ms and then throw.
  if (GetParam().count > 0) {
    EXPECT_EQ(l.first().inner_text(2000ms), GetParam().first_text);
  }
}

// Unquoted text matches a part, so text=자리 finds both placeholders. Quoted text must be the whole
// text, so "본문" finds nothing where the element says "본문 자리". Plain CSS also reaches into shadow
// roots: button finds three, and nth=1, counted from zero, is the one inside #host. Test names may
// not hold the selectors' punctuation, hence the names made from the index.
INSTANTIATE_TEST_SUITE_P(
    Table, LocatorCounts,
    ::testing::Values(
        CountCase{"button#send", 1, "보내기"}, CountCase{"[class*=se-title]", 1, "제목 자리"},
        CountCase{"[class*=se-]", 2, "제목 자리"}, CountCase{"text=자리", 2, "제목 자리"},
        CountCase{"text=\"본문 자리\"", 1, "본문 자리"}, CountCase{"text=\"본문\"", 0, ""},
        CountCase{"text=SEND", 0, ""}, CountCase{"text=그림자 안", 1, "그림자 안 글"},
        CountCase{"p.inside", 1, "그림자 안 글"}, CountCase{"#host >> button", 1, "안쪽 누르기"},
        CountCase{"#overlay-host >> text=닫기", 1, "닫기"}, CountCase{"button", 3, "보내기"},
        CountCase{"button >> nth=1", 1, "안쪽 누르기"}, CountCase{"#nothing", 0, ""}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Locators, FirstNthLastAndChainedScopes) {
  page->navigate(site().url("/late.html"));
  const Locator items = page->locator("#list >> li.late-item");
  // The reads below need the items, so the test first waits for one to be attached.
  items.first().wait_for(ElementState::attached, 5000ms);
  EXPECT_EQ(items.count(), 4);
  EXPECT_EQ(items.first().inner_text(), "항목 0");
  EXPECT_EQ(items.nth(2).inner_text(), "항목 2");
  EXPECT_EQ(items.last().inner_text(), "항목 3");
  // An index past the end is no error for count(): with four items, nth(7) simply matches nothing.
  EXPECT_EQ(items.nth(7).count(), 0);
  EXPECT_EQ(page->locator("#list").locator("text=항목 1").count(), 1);
  EXPECT_EQ(items.all_inner_texts(),
            (std::vector<std::string>{"항목 0", "항목 1", "항목 2", "항목 3"}));
  EXPECT_EQ(items.all_attributes("data-id"), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(items.nth(1).attribute("data-id"), "1");
  EXPECT_EQ(items.nth(1).attribute("data-missing"), std::nullopt);
}

TEST_F(Locators, WaitsUntilLateContentIsAttachedOrVisible) {
  // Returning at DOMContentLoaded, before the load event, lets the next checks see the element
  // while it is attached but still hidden.
  page->navigate(site().url("/late.html"), {WaitUntil::dom_content_loaded});
  const Locator hidden = page->locator("#hidden-first");
  EXPECT_EQ(hidden.count(), 1);
  EXPECT_FALSE(hidden.is_visible());
  hidden.wait_for(ElementState::visible, 5000ms);
  EXPECT_TRUE(hidden.is_visible());
  page->locator("text=항목 3").wait_for(ElementState::attached, 5000ms);
  // Template contents are not part of the document.
  EXPECT_EQ(page->locator("text=템플릿 글").count(), 0);
  // With the element gone from the document, both waits must succeed: an element that does not
  // exist counts as hidden as well as detached.
  page->evaluate("() => document.getElementById('hidden-first').remove()");
  hidden.wait_for(ElementState::detached, 2000ms);
  hidden.wait_for(ElementState::hidden, 2000ms);
}

TEST_F(Locators, TimeOutsQuoteTheSelector) {
  page->navigate(site().url("/blank.html"));
  try {
    page->locator("text=없는 글").wait_for(ElementState::visible, 300ms);
    FAIL();
  } catch (const TimeoutError& e) {
    // The whole message is compared, so its wording, the timeout in milliseconds and the quoted
    // selector are all part of the contract.
    EXPECT_STREQ(e.what(),
                 "Timeout 300ms exceeded waiting for locator('text=없는 글') to be visible");
  }
  try {
    page->locator(".gone").nth(1).inner_text(200ms);
    FAIL();
  } catch (const TimeoutError& e) {
    // The message names the full chain, including the nth step, so that a failure points at one
    // exact element.
    EXPECT_NE(std::string(e.what()).find("locator('.gone').nth(1)"), std::string::npos) << e.what();
  }
  try {
    page->locator("#nope").click({.timeout = 1500ms});
    FAIL();
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timeout 1500ms exceeded clicking locator('#nope'): no element matches");
  }
}

TEST_F(Locators, AnInvalidSelectorFailsAtOnce) {
  page->navigate(site().url("/blank.html"));
  // A selector that cannot be parsed will not become valid by waiting. The 2000ms limit lies below
  // the 5000ms timeout, so retrying until the timeout would fail this test.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(page->locator("div[").wait_for(ElementState::attached, 5000ms), ElementError);
  EXPECT_THROW(page->locator("div[").count(), ElementError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
}

TEST_F(Locators, ReadCheckedStateValuesAndEnabledState) {
  page->navigate(site().url("/form.html"));
  EXPECT_FALSE(page->locator("#agree").is_checked());
  EXPECT_TRUE(page->locator("#aria-box").is_checked());
  // An element that has no checked state is an error, not an unchecked box.
  EXPECT_THROW(page->locator("#title").is_checked(), ElementError);
  EXPECT_FALSE(page->locator("#disabled").is_enabled());
  EXPECT_TRUE(page->locator("#counter").is_enabled());
  EXPECT_EQ(page->locator("#visibility").input_value(), "public");
  EXPECT_EQ(page->locator("#editor").text_content(), "이전 글");
}

TEST_F(Locators, ScopedToOneFrame) {
  page->navigate(site().url("/frames.html"));
  const Frame cross = page->wait_for_frame("xo_frame_", true);
  EXPECT_EQ(cross.locator("#b").inner_text(5000ms), "안쪽 버튼");
  // A locator made from the page does not look into child frames, and one made from a frame does
  // not look out at its parent.
  EXPECT_EQ(page->locator("#b").count(), 0);
  EXPECT_EQ(page->locator("#top-button").count(), 1);
  EXPECT_EQ(cross.locator("#top-button").count(), 0);
  // The function receives the matched element first and the supplied argument after it, so "안쪽 버튼"
  // and "!" come back joined.
  EXPECT_EQ(
      cross.locator("#b").evaluate("(e, suffix) => e.textContent + suffix", json::array({"!"})),
      "안쪽 버튼!");
}

}  // namespace
}  // namespace vl::browser
