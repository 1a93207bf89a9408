// The notification routes: the list, the shell's update notice with its limits, read marks and a
// refresh that never fails the request.
#include <gtest/gtest.h>

#include "db/session.hpp"
#include "notifications/store.hpp"
#include "support/api_server.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using test::body_of;
using Json = nlohmann::json;

// The constructor body runs once all members exist, and SetUp starts the server only after the
// database path is set. The destructor body runs before any member is destroyed, so the database
// is reset while db_dir still exists.
class NotificationRoutes : public ::testing::Test {
 protected:
  NotificationRoutes() { db::configure(db_dir / "vellora.sqlite3"); }
  ~NotificationRoutes() override { db::reset_for_tests(); }
  void SetUp() override { server.start(); }

  httplib::Result post(const std::string& path, const Json& body) {
    return server.client().Post(path, body.dump(), "application/json");
  }
  // Counts whole strings, not bytes: 61 copies of a Hangul syllable are 61 characters but 183
  // bytes in UTF-8.
  static std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }

  test::LogCapture quiet;  // the migration lines of every test
  test::TempDir db_dir{"vl-notifications-db"};
  test::ApiServer server;
};

TEST_F(NotificationRoutes, TheSameUpdateKeyIsOneItemThatANewTitleMakesUnreadAgain) {
  auto r = server.client().Get("/notifications");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"items":[],"unread":0})");

  const Json add = {{"kind", "update"}, {"title", "새 판 0.2.0"}, {"key", "0.2.0"}};
  r = post("/notifications", add);
  ASSERT_EQ(r->status, 200) << r->body;
  // The identical post must not add a second item or raise the unread count to 2.
  r = post("/notifications", add);
  auto j = body_of(r);
  ASSERT_EQ(j["items"].size(), 1u);
  EXPECT_EQ(j["unread"], 1);
  // A copy, not a reference, because j is assigned again below while the id is still needed for
  // comparison.
  const auto item = j["items"][0];
  EXPECT_EQ(item["kind"], "update");
  // The request sent no level, body or link, so these are the values the route fills in.
  EXPECT_EQ(item["level"], "info");
  EXPECT_EQ(item["body"], "");
  EXPECT_TRUE(item["link"].is_null());
  EXPECT_TRUE(item["readAt"].is_null());
  {
    // The key is stored behind its kind, so 0.2.0 becomes update:0.2.0. The block gives the
    // connection back before the next request.
    auto conn = db::connection();
    EXPECT_EQ(notifications::store::source_keys(conn, "update:"),
              std::set<std::string>{"update:0.2.0"});
  }

  r = post("/notifications/read", {{"ids", {item["id"]}}});
  j = body_of(r);
  EXPECT_EQ(j["unread"], 0);
  EXPECT_FALSE(j["items"][0]["readAt"].is_null());

  r = post("/notifications",
           {{"kind", "update"}, {"title", "새 판 0.2.0 — 고침"}, {"key", "0.2.0"}});
  j = body_of(r);
  ASSERT_EQ(j["items"].size(), 1u);
  // The new title lands on the existing item: the id stays, and only the read mark is cleared.
  EXPECT_EQ(j["items"][0]["id"], item["id"]);
  EXPECT_TRUE(j["items"][0]["readAt"].is_null());
  EXPECT_EQ(j["unread"], 1);
}

TEST_F(NotificationRoutes, RefusesOtherKindsAndOverlongFieldsWithNothingStored) {
  struct Case {
    Json body;
    int status;
  };
  // Each row breaks one rule: a kind other than update, no kind, a field one character over its
  // limit (61, 401 and 65 against 60, 400 and 64), an empty title, or an unknown field.
  const Case cases[] = {
      {{{"kind", "notice"}, {"title", "공지"}, {"key", "k"}}, 422},
      {{{"kind", "publish_done"}, {"title", "공지"}, {"key", "k"}}, 422},
      {{{"title", "제목"}, {"key", "k"}}, 422},
      {{{"kind", "update"}, {"title", repeat("가", 61)}, {"key", "k"}}, 422},
      {{{"kind", "update"}, {"title", "제목"}, {"body", repeat("나", 401)}, {"key", "k"}}, 422},
      {{{"kind", "update"}, {"title", "제목"}, {"key", repeat("1", 65)}}, 422},
      {{{"kind", "update"}, {"title", ""}, {"key", "k"}}, 422},
      {{{"kind", "update"}, {"title", "제목"}, {"key", "k"}, {"extra", 1}}, 422},
  };
  for (const auto& c : cases) {
    auto r = post("/notifications", c.body);
    EXPECT_EQ(r->status, c.status) << c.body.dump();
  }
  // Checked once after the loop, so a single row stored by any refused request would show here.
  EXPECT_EQ(server.client().Get("/notifications")->body, R"({"items":[],"unread":0})");

  // The limits themselves are accepted, counted in characters.
  auto r = post("/notifications", {{"kind", "update"},
                                   {"title", repeat("가", 60)},
                                   {"body", repeat("나", 400)},
                                   {"key", repeat("1", 64)}});
  // The 60 title characters take 180 bytes, so a limit counted in bytes would refuse this request.
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["unread"], 1);
}

TEST_F(NotificationRoutes, ReadWithoutIdsMarksEverything) {
  // Distinct keys give three separate items; a repeated key would fold them into one.
  for (const char* key : {"1", "2", "3"}) {
    post("/notifications", {{"kind", "update"}, {"title", std::string("판 ") + key}, {"key", key}});
  }
  auto r = post("/notifications/read", Json::object());
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["unread"], 0);
  // A null ids is accepted like a missing one, while a bare string is refused: one id still has to
  // come in an array.
  EXPECT_EQ(post("/notifications/read", {{"ids", nullptr}})->status, 200);
  EXPECT_EQ(post("/notifications/read", {{"ids", "ntf_1"}})->status, 422);
}

TEST_F(NotificationRoutes, RefreshWithoutAServerStillAnswersTheList) {
  post("/notifications", {{"kind", "update"}, {"title", "새 판"}, {"key", "0.3.0"}});
  auto r = server.client().Post("/notifications/refresh");
  ASSERT_EQ(r->status, 200) << r->body;
  // The item posted above must survive the refresh and be in its answer.
  EXPECT_EQ(body_of(r)["items"].size(), 1u);
}

TEST_F(NotificationRoutes, RequireTheToken) {
  EXPECT_EQ(server.bare_client().Get("/notifications")->status, 401);
  // The same empty object is accepted with a token, so the 401 comes from the missing token and
  // not from the body.
  EXPECT_EQ(server.bare_client().Post("/notifications/read", "{}", "application/json")->status,
            401);
  EXPECT_EQ(server.bare_client().Post("/notifications/refresh")->status, 401);
}

}  // namespace
}  // namespace vl::api
