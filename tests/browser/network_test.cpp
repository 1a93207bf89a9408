// Watching a page's requests, and dialogs that must never block.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser_env.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

// Tests change the one shared site, for instance by holding a path or forcing a status, so it is
// reset on both sides of each test.
class Network : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }
  void TearDown() override { site().reset(); }
  TestPage page;
};

TEST_F(Network, CountsPendingRequestsAndReadsStatusesAndJsonBodies) {
  page->navigate(site().url("/network.html"));
  // The hold comes before the click. Otherwise the answer could arrive between two polls and the
  // pending count of 1 would never be seen.
  site().hold("/api/search");
  // Drops the requests recorded while the page loaded, so the single record checked below belongs
  // to the click.
  page->clear_requests();
  page->locator("#search").click();
  // Polls for at most 200 x 10 ms, about two seconds. Running out of turns is not a failure in
  // itself; the expectation after the loop reports it.
  for (int i = 0; i < 200 && page->pending_requests("/api/search") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(page->pending_requests("/api/search"), 1);
  EXPECT_EQ(page->pending_requests("/nothing"), 0);
  site().release("/api/search");
  page->locator("#results >> li").first().wait_for(ElementState::attached, 5000ms);
  // The list item shows that the page used the answer, but the record may still be pending at that
  // moment, so the count is polled down to 0.
  for (int i = 0; i < 200 && page->pending_requests("/api/search") > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(page->pending_requests("/api/search"), 0);
  const auto reqs = page->requests("/api/search");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].status, 200);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].state, RequestRecord::State::finished);
  const json body = json::parse(page->response_body(reqs[0]));
  EXPECT_EQ(body["query"], "닭갈비");
  EXPECT_EQ(body["items"].size(), 2u);
}

TEST_F(Network, SeesFailedAndRefusedAnswers) {
  site().set_status("/api/search", 405);
  page->navigate(site().url("/network.html"));
  page->locator("#search").click();
  for (int i = 0; i < 300; ++i) {
    auto r = page->requests("/api/search");
    // Accepts whatever state follows pending, since a 405 is still an answer; only the status is
    // checked afterwards.
    if (!r.empty() && r[0].state != RequestRecord::State::pending) break;
    std::this_thread::sleep_for(10ms);
  }
  const auto reqs = page->requests("/api/search");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].status, 405);
}

TEST_F(Network, DialogsAreAnsweredAtOnce) {
  page->navigate(site().url("/dialogs.html"));
  page->locator("#alert").click();
  EXPECT_EQ(page->evaluate("() => window.afterAlert"), true);
  page->locator("#confirm").click();
  EXPECT_EQ(page->evaluate("() => window.confirmed"), true);
  // The response stays in force until it is set again. The first confirm was accepted without any
  // setup, so accepting is the default.
  page->set_dialog_response(false);
  page->locator("#confirm").click();
  EXPECT_EQ(page->evaluate("() => window.confirmed"), false);
  page->set_dialog_response(true, "홍길동");
  page->locator("#prompt").click();
  EXPECT_EQ(page->evaluate("() => window.prompted"), "홍길동");
  const auto d = page->dialogs();
  // Dialogs are kept in the order they appeared: alert 0, accepted confirm 1, refused confirm 2,
  // prompt 3.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].type, "alert");
  EXPECT_EQ(d[0].message, "알림입니다");
  EXPECT_FALSE(d[2].accepted);
}

TEST_F(Network, LeavingAPageThatAsksToStayNeverBlocks) {
  page->navigate(site().url("/dialogs.html"));
  page->locator("#alert").click();  // the question is asked only after the user touched the page
  // Dialogs are now to be refused, yet the navigation must still go through, so a beforeunload
  // question has to be accepted regardless of this setting.
  page->set_dialog_response(false);
  page->navigate(site().url("/blank.html"), {WaitUntil::load, 10000ms});
  EXPECT_EQ(page->url(), site().url("/blank.html"));
  page->navigate(site().url("/dialogs.html"));
  page->locator("#alert").click();
  page->close(true, 10000ms);
  EXPECT_TRUE(page->is_closed());
  bool asked = false;
  // Reads the dialogs after the close, so the record must outlive the page. One accepted
  // beforeunload from either departure is enough.
  for (const auto& d : page->dialogs()) asked |= d.type == "beforeunload" && d.accepted;
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace vl::browser
