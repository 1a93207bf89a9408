// Pages against real Chromium: lifecycle, emulation before the first script, navigation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using test::site;
using test::TestPage;

// Asks the browser for a fresh list on every call and compares target ids, so it also works for a
// page that has already closed.
bool listed(const std::string& id) {
  const auto pages = test::shared_browser().pages();
  return std::any_of(pages.begin(), pages.end(),
                     [&](const Page& p) { return p.target_id() == id; });
}

TEST(Pages, OpenListBringToFrontAndClose) {
  auto& b = test::shared_browser();
  // The browser is shared with other tests, so the check is for one page more than before and not
  // for a fixed total.
  const auto before = b.pages().size();
  ASSERT_GE(before, 1u) << "the first tab counts as a page";
  Page page = b.new_page();
  EXPECT_EQ(page.url(), "about:blank");
  EXPECT_TRUE(listed(page.target_id()));
  EXPECT_EQ(b.pages().size(), before + 1);
  page.bring_to_front();
  EXPECT_EQ(page.evaluate("() => document.visibilityState"), "visible");
  page.close();
  EXPECT_TRUE(page.is_closed());
  EXPECT_FALSE(listed(page.target_id()));
  EXPECT_THROW(page.evaluate("() => 1"), TargetClosedError);
}

TEST(Pages, EmulationIsInPlaceBeforeTheFirstScript) {
  TestPage page;
  page->navigate(site().url("/emulation.html"));
  const auto seen = page->evaluate("() => window.firstSeen");
  EXPECT_EQ(seen["timeZone"], "Asia/Seoul");
  // The offset is UTC minus local time in minutes, as JavaScript counts it: Seoul is nine hours
  // ahead, which gives -540.
  EXPECT_EQ(seen["offsetMinutes"], -540);
  EXPECT_EQ(seen["locale"], "ko-KR");
  EXPECT_EQ(seen["language"], "ko-KR");
  EXPECT_EQ(seen["languages"][0], "ko-KR");
  EXPECT_EQ(seen["width"], 1440);
  EXPECT_EQ(seen["height"], 900);
}

TEST(Pages, PopupsOpenedByAPageGetTheSameEmulation) {
  TestPage page;
  page->navigate(site().url("/popup.html"));
  const auto before = test::shared_browser().pages().size();
  page->locator("#open").click();
  std::optional<Page> popup;
  // The popup may show up in the list, or reach its address, some time after the click. It is
  // looked for by address up to 100 times, 50 ms apart, about five seconds in all.
  for (int i = 0; i < 100 && !popup; ++i) {
    for (auto& p : test::shared_browser().pages()) {
      if (p.url().find("/emulation.html") != std::string::npos) popup = p;
    }
    if (!popup) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(popup) << before;
  // The address can be listed before the document's scripts have run, so firstSeen is read only
  // after load.
  popup->wait_for_load_state(WaitUntil::load);
  const auto seen = popup->evaluate("() => window.firstSeen");
  EXPECT_EQ(seen["timeZone"], "Asia/Seoul");
  EXPECT_EQ(seen["language"], "ko-KR");
  // No TestPage owns the popup. Left open, it would stay in the shared browser and could be
  // mistaken for the popup of a later run.
  popup->close();
}

TEST(Pages, PerPageOptionsReplaceTheLaunchDefaults) {
  PageOptions o;
  // Every value differs from the defaults checked above, such as a width of 800 against 1440, so a
  // default that slipped through would show.
  o.viewport = Viewport{800, 600};
  o.locale = "en-US";
  o.timezone = "Europe/Berlin";
  Page page = test::shared_browser().new_page(o);
  page.navigate(site().url("/emulation.html"));
  const auto seen = page.evaluate("() => window.firstSeen");
  EXPECT_EQ(seen["timeZone"], "Europe/Berlin");
  EXPECT_EQ(seen["language"], "en-US");
  EXPECT_EQ(seen["width"], 800);
  page.close();
}

TEST(Navigation, DomContentLoadedComesBeforeLoad) {
  TestPage page;
  const auto r = page->navigate(site().url("/slow.html"), {WaitUntil::dom_content_loaded, 10000ms});
  EXPECT_EQ(r.status, 200);
  // The navigation has returned with its status while the document is still loading; the separate
  // wait below then covers the rest.
  EXPECT_NE(page->evaluate("() => document.readyState"), "complete");
  page->wait_for_load_state(WaitUntil::load, 10000ms);
  EXPECT_EQ(page->evaluate("() => document.readyState"), "complete");
}

TEST(Navigation, WaitingForLoadTimesOutWithTheAddress) {
  TestPage page;
  const std::string url = site().url("/slow.html?x=1");
  try {
    // The limit is shorter than the page needs to load. The message must carry both the limit and
    // the full address, query included.
    page->navigate(url, {WaitUntil::load, 700ms});
    FAIL();
  } catch (const TimeoutError& e) {
    EXPECT_NE(std::string(e.what()).find("Timeout 700ms exceeded navigating to " + url),
              std::string::npos)
        << e.what();
  }
}

TEST(Navigation, FollowsRedirectsAndReportsWhereItEnded) {
  TestPage page;
  const auto r = page->navigate(site().url("/redirect?to=/blank.html"));
  // The result describes the last stop of the redirect, so the status is 200 and not that of the
  // redirect itself.
  EXPECT_EQ(r.url, site().url("/blank.html"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(page->url(), site().url("/blank.html"));
  EXPECT_EQ(page->title(), "빈 페이지");
}

TEST(Navigation, HttpErrorsAreStatusesAndUnreachableHostsAreErrors) {
  TestPage page;
  // A 404 is still an answer from a server, so it is returned as a status; the address below
  // yields no answer and must throw.
  EXPECT_EQ(page->navigate(site().url("/missing.html")).status, 404);
  try {
    page->navigate("http://127.0.0.1:9/", {WaitUntil::load, 10000ms});
    FAIL();
  } catch (const NavigationError& e) {
    // Only the net::ERR_ prefix is compared, so the test does not depend on which reason Chromium
    // gives for port 9.
    EXPECT_NE(std::string(e.what()).find("net::ERR_"), std::string::npos) << e.what();
  }
}

TEST(Navigation, WaitsForTheNavigationAClickStarts) {
  TestPage page;
  page->navigate(site().url("/blank.html"));
  page->evaluate("(u) => { document.body.innerHTML = '<a id=go href=\"' + u + '\">go</a>'; }",
                 nlohmann::json::array({site().url("/late.html")}));
  // The click is passed in as a callback so that the wait is in place before the navigation
  // starts; a wait begun after the click could miss it.
  const auto r = page->wait_for_navigation([&] { page->locator("#go").click(); });
  EXPECT_EQ(r.url, site().url("/late.html"));
  page->reload();
  EXPECT_EQ(page->url(), site().url("/late.html"));
}

}  // namespace
}  // namespace vl::browser
