/*
 * Exercises the usage-count routes through a running server whose clock stands at 08:30 on 15 July
 * in Korea, which makes the 14th the newest finished day. Tests put daily rows straight into
 * SQLite, call the pending and ack routes over HTTP, then read the table back to see what is left.
 * The fixture configures the database before the server starts and, on the way out, ends
 * background work before it resets the database.
 */
#include <gtest/gtest.h>

#include "app_usage/usage_counts.hpp"
#include "db/session.hpp"
#include "support/api_server.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using test::ApiServer;
using test::body_of;

class AppUsageRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // Captures the log only while the database is set up; the block closes it before the server
      // starts.
      test::LogCapture quiet;
      db::configure(dir / "vellora.sqlite3");
    }
    server.start();
  }
  void TearDown() override {
    server.background().shutdown(true);
    db::reset_for_tests();
  }

  // Writes the row directly, so a test can fill days on either side of the clock's today without
  // moving the clock.
  void put(const std::string& day, const std::string& event, std::int64_t count) {
    db::Db c = db::connection();
    c.exec("INSERT INTO app_usage_daily (day, event, count) VALUES (?, ?, ?)", {day, event, count});
  }
  // Joins day and event with a space, giving "2026-07-13 error", so one string comparison covers
  // both columns. The count is not part of it.
  std::vector<std::string> days_left() {
    db::Db c = db::connection();
    std::vector<std::string> out;
    for (const auto& row :
         c.query("SELECT day || ' ' || event AS d FROM app_usage_daily ORDER BY day, event")) {
      out.push_back(row.get<std::string>("d"));
    }
    return out;
  }
  httplib::Result ack(const std::string& body) {
    return server.client().Post("/usage/ack", body, "application/json");
  }

  // 2026-07-15 in Korea, though still the 14th in UTC.
  test::ScopedClock scoped{
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-14T23:30:00Z"))};
  test::TempDir dir{"vl-app-usage"};
  ApiServer server;
};

TEST_F(AppUsageRoutes, PendingIsNullUntilADayHasFinished) {
  auto r = server.client().Get("/usage/pending");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"payload":null})");

  // The 15th is still running in Korea, so its row must not be offered.
  put("2026-07-15", "compose", 1);
  EXPECT_EQ(server.client().Get("/usage/pending")->body, R"({"payload":null})");

  // Rows go in out of order on purpose: the expected body has the days ascending and, within the
  // 14th, app_open before compose.
  put("2026-07-14", "compose", 2);
  put("2026-07-14", "app_open", 3);
  put("2026-07-13", "error", 1);
  EXPECT_EQ(server.client().Get("/usage/pending")->body,
            R"({"payload":{"v":1,"days":[{"d":"2026-07-13","c":{"error":1}},)"
            R"({"d":"2026-07-14","c":{"app_open":3,"compose":2}}]}})");
  // The same path without the usual client's credentials is turned away.
  EXPECT_EQ(server.bare_client().Get("/usage/pending")->status, 401);
}

// An ack takes away the finished days up to and including the one named, and "removed" counts
// rows. Naming the 14th removes two, the 13th's and the 14th's; naming the 15th or a day in 2027
// still removes two, because today stays. 2026-02-30 has the right form and answers 200, but no
// row is that old.
TEST_F(AppUsageRoutes, AckRemovesOnlyOfferedDays) {
  const struct {
    const char* body;
    int status;
    std::int64_t removed;
    std::vector<std::string> left;
  } cases[] = {
      {R"({"day":"2026-02-30"})",
       200,
       0,
       {"2026-07-13 error", "2026-07-14 compose", "2026-07-15 compose"}},
      {R"({"day":"2026-07-13"})", 200, 1, {"2026-07-14 compose", "2026-07-15 compose"}},
      {R"({"day":"2026-07-14"})", 200, 2, {"2026-07-15 compose"}},
      {R"({"day":"2026-07-15"})", 200, 2, {"2026-07-15 compose"}},
      {R"({"day":"2027-01-01"})", 200, 2, {"2026-07-15 compose"}},
      {R"({"day":"2026-2-3"})",
       422,
       0,
       {"2026-07-13 error", "2026-07-14 compose", "2026-07-15 compose"}},
      {R"({"day":"2026-07-14T00"})",
       422,
       0,
       {"2026-07-13 error", "2026-07-14 compose", "2026-07-15 compose"}},
      {R"({"day":"2026-07-14","extra":1})",
       422,
       0,
       {"2026-07-13 error", "2026-07-14 compose", "2026-07-15 compose"}},
      {R"({})", 422, 0, {"2026-07-13 error", "2026-07-14 compose", "2026-07-15 compose"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts from the same three rows, whatever the case before it removed.
    db::connection().exec("DELETE FROM app_usage_daily");
    put("2026-07-13", "error", 1);
    put("2026-07-14", "compose", 1);
    put("2026-07-15", "compose", 1);
    const auto r = ack(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(body_of(r), (contract::Json{{"removed", c.removed}}));
    } else {
      EXPECT_EQ(body_of(r)["code"], "request.invalid");
    }
    EXPECT_EQ(days_left(), c.left);
  }
}

TEST_F(AppUsageRoutes, SwitchedOffNothingIsOffered) {
  put("2026-07-14", "compose", 2);
  {
    // The connection is closed again before the request is made.
    db::Db c = db::connection();
    app_usage::set_enabled(c, false);
  }
  EXPECT_EQ(server.client().Get("/usage/pending")->body, R"({"payload":null})");
  // The row put before the switch is gone too, so the counts are dropped and not just held back.
  EXPECT_TRUE(days_left().empty());
}

TEST_F(AppUsageRoutes, StartingAFolderCountsOneCompose) {
  {
    db::Db c = db::connection();
    const std::string t = "2026-07-01T00:00:00.000+00:00";
    // One bound value fills the three time columns through the repeated ?1.
    c.exec(
        "INSERT INTO blog_folders (id, dir_name, base_name, keyword, status, photo_count, "
        "unsupported_count, fingerprint, facts_memo, title, first_seen_at, scanned_at, "
        "updated_at) VALUES ('fld_a', 'a', 'a', '카페', 'review', 1, 0, 'fp_a', '', '', ?1, ?1, "
        "?1)",
        {t});
  }
  EXPECT_EQ(server.client().Post("/folders/fld_a/start")->status, 200);
  server.background().shutdown(true);
  // A refused start counts nothing.
  EXPECT_EQ(server.client().Post("/folders/fld_missing/start")->status, 404);
  // The row is filed under the Korean day, the 15th, though UTC is still on the 14th.
  EXPECT_EQ(days_left(), std::vector<std::string>{"2026-07-15 compose"});
}

}  // namespace
}  // namespace vl::api
