// A page or the whole browser dying, told apart by error type and by the words of the message.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "browser_env.hpp"
#include "support/temp_dir.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

// Only the message is put in lower case, so the phrase must already be given that way.
bool contains(const std::exception& e, const char* phrase) {
  std::string what = e.what();
  std::transform(what.begin(), what.end(), what.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return what.find(phrase) != std::string::npos;
}

TEST(TargetDeath, AClosedTabFailsItsWaitingCallAndEveryLaterOne) {
  TestPage opener;
  opener->navigate(site().url("/blank.html"));
  // The opener keeps the handle of the new window, because it is the one that closes the tab later
  // on.
  opener->evaluate("(u) => { window.child = window.open(u, '_blank'); }",
                   json::array({site().url("/late.html")}));
  std::optional<Page> tab;
  // The new tab shows up in the list some time after window.open returns, so the list is polled
  // for about two seconds, 200 rounds of 10ms.
  for (int i = 0; i < 200 && !tab; ++i) {
    for (auto& p : test::shared_browser().pages()) {
      if (p.url().ends_with("/late.html")) tab = p;
    }
    if (!tab) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(tab);
  // Loading must be over first, or the script below could be cut off by the navigation and not by
  // the closing.
  tab->wait_for_load_state();
  // The tab goes away (as when the owner closes it) while we wait on a script inside it.
  opener->evaluate("() => { setTimeout(() => window.child.close(), 200); }");
  const auto start = std::chrono::steady_clock::now();
  try {
    // This promise never settles and the limit is 20 seconds. Ending within five, as checked
    // below, shows that the closing woke the call and not the time-out.
    tab->evaluate("() => new Promise(() => {})", json::array(), 20000ms);
    FAIL();
  } catch (const TargetClosedError& e) {
    EXPECT_EQ(e.reason, TargetClosedError::Reason::closed);
    EXPECT_TRUE(contains(e, "target page, context or browser has been closed")) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
  EXPECT_TRUE(tab->is_closed());
  EXPECT_THROW(tab->locator("li").count(), TargetClosedError);
  EXPECT_THROW(tab->navigate(site().url("/blank.html")), TargetClosedError);
  // The loss stays with the one tab: the browser and the page that opened it go on working.
  EXPECT_TRUE(test::shared_browser().connected());
  EXPECT_EQ(opener->evaluate("() => 1 + 1"), 2);
}

TEST(TargetDeath, ACrashedTabIsReportedAsCrashed) {
  Page page = test::shared_browser().new_page();
  page.navigate(site().url("/blank.html"));
  try {
    // This address makes the page's process crash. Whether the navigation itself throws does not
    // matter here, so a browser error is swallowed and the checks below decide.
    page.navigate("chrome://crash", {WaitUntil::load, 10000ms});
  } catch (const BrowserError&) {
  }
  // News of the crash may arrive after the navigation has ended, so it gets up to two seconds.
  for (int i = 0; i < 200 && !page.is_closed(); ++i) std::this_thread::sleep_for(10ms);
  try {
    page.evaluate("() => 1");
    FAIL();
  } catch (const TargetClosedError& e) {
    EXPECT_EQ(e.reason, TargetClosedError::Reason::crashed);
    EXPECT_TRUE(contains(e, "has been closed")) << e.what();
  }
  EXPECT_TRUE(test::shared_browser().connected());
}

TEST(BrowserDeath, KilledFromAnotherThreadFailsTheWaitingCallAsBrowserClosed) {
  test::TempDir profile("vl-browser-dies");
  // A browser of its own, because killing the shared one would take the other tests down with it.
  auto b = Browser::launch(test::private_launch_options(profile.path()));
  Page page = b->new_page();
  // Old records go first; a "waiting" left by an earlier test would let the killer strike too
  // soon.
  site().reset();
  page.navigate(site().url("/form.html"));
  // Killed once the page reports that our call is waiting inside it.
  auto killer = std::async(std::launch::async, [&] {
    if (site().wait_for_records("waiting", 1, 10000ms)) b->close_now();
  });
  try {
    page.evaluate("async () => { await vlRecord('waiting'); return new Promise(() => {}); }",
                  json::array(), 20000ms);
    FAIL();
  } catch (const BrowserClosedError& e) {
    EXPECT_TRUE(contains(e, "browser has been closed")) << e.what();
    EXPECT_TRUE(contains(e, "connection closed"));
  }
  // Joins the killer and passes on any exception from it, so close_now() has returned before the
  // state is checked.
  killer.get();
  EXPECT_FALSE(b->connected());
  EXPECT_THROW(b->new_page(), BrowserClosedError);
  EXPECT_THROW(page.evaluate("() => 1"), BrowserClosedError);
  EXPECT_TRUE(page.is_closed());
  b->close();  // after a kill, closing is quick and harmless
}

TEST(BrowserDeath, AnOrderlyCloseKeepsThePersistentProfileForTheNextLaunch) {
  test::TempDir profile("vl-browser-profile");
  {
    // The first browser is closed and its handle gone at the end of this block, before a second
    // one starts on the same profile folder.
    auto b = Browser::launch(test::private_launch_options(profile.path()));
    Page page = b->new_page();
    page.navigate(site().url("/cookies/set"));
    // close() and not close_now(): the cookie is expected to survive only this orderly way of
    // ending.
    b->close();
    EXPECT_FALSE(b->connected());
  }
  auto again = Browser::launch(test::private_launch_options(profile.path()));
  const auto cookies = again->cookies();
  bool kept = false;
  for (const auto& c : cookies) kept |= c.name == "vl_persist";
  EXPECT_TRUE(kept) << "a persistent cookie survives an orderly close";
  EXPECT_TRUE(again->info().product.starts_with("Chrome/"));
  EXPECT_EQ(again->info().profile_dir, profile.path());
  again->close();
}

}  // namespace
}  // namespace vl::browser
