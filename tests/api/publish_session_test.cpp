// The session routes on an engine whose browser has never been needed.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/config.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "publish/window.hpp"
#include "support/api_server.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using test::body_of;

// Gives each test its own database folder, a fixed clock and a server. The constructor body points
// the database at the folder after the members exist but before SetUp starts the server, so no
// request can run without a database. The destructor body resets the database while the folder is
// still there.
class PublishSessionRoutes : public ::testing::Test {
 protected:
  PublishSessionRoutes() { db::configure(db_dir.path() / "vellora.sqlite3"); }
  ~PublishSessionRoutes() override { db::reset_for_tests(); }
  void SetUp() override { server.start(); }
  // Asked from the session service itself, so the tests look at the same folder the routes work
  // on.
  std::filesystem::path profile() { return server.session().options().profile_dir; }

  test::TempDir db_dir{"vl-publish-db"};
  // Time stands still at this instant, which is why the first test can expect an exact checkedAt.
  test::ScopedClock clock{
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T03:04:05.006+00:00"))};
  test::ApiServer server;
};

TEST_F(PublishSessionRoutes, AFreshEngineAnswersUnknownWithTheQuotaAndStartsNoBrowser) {
  const auto r = server.client().Get("/publish/session");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // Compared as text: values not yet known must be present as null, not left out.
  EXPECT_EQ(r->body,
            R"({"state":"unknown","blogId":null,"expiresAt":null,)"
            R"("checkedAt":"2026-03-01T03:04:05.006+00:00",)"
            R"("quota":{"usedToday":0,"dailyLimit":3,"enforced":true},"loginError":null})");
  // Neither making the browser object nor creating its profile folder may be a side effect of
  // asking for the state.
  EXPECT_FALSE(server.session().browser_made());
  EXPECT_FALSE(std::filesystem::exists(profile()));
  EXPECT_EQ(server.bare_client().Get("/publish/session")->status, 401);
}

TEST_F(PublishSessionRoutes, StatusShowsTheCachedBlogIdAndTheConfiguredLimit) {
  auto db = db::connection();
  db::repo::settings::set_value(db, publish::kBlogIdKey, "owner_1");
  db::repo::settings::set_value(db, "publish.dailyLimit", 25);
  const auto j = body_of(server.client().Get("/publish/session?check=false"));
  EXPECT_EQ(j["state"], "unknown");
  EXPECT_EQ(j["blogId"], "owner_1");
  // The stored 25 is above the ceiling, so the answer shows 10.
  EXPECT_EQ(j["quota"]["dailyLimit"], 10);
  EXPECT_FALSE(server.session().browser_made());
}

TEST_F(PublishSessionRoutes, StagingTheWritingSlotLaunchesNothing) {
  const auto put = [&](const std::string& body) {
    return server.client().Put("/publish/stage", body, "application/json");
  };
  // A negative left is a valid position, so only the size is expected to have limits here.
  auto r = put(R"({"left": -1200, "top": 40, "width": 800, "height": 900})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_EQ(publish::staged(), (publish::Bounds{-1200, 40, 800, 900}));
  struct Case {
    const char* body;
    const char* field;
  };
  // The first two are refused for their size, the third for a missing member and the last for a
  // member the route does not know.
  const Case refused[] = {
      {R"({"left": 0, "top": 0, "width": 399, "height": 900})", "width"},
      {R"({"left": 0, "top": 0, "width": 800, "height": 10001})", "height"},
      {R"({"left": 0, "top": 0, "width": 800})", "height"},
      {R"({"left": 0, "top": 0, "width": 800, "height": 900, "password": "x"})", "password"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    r = put(c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    // The refusal has to name the member at fault, not just fail.
    EXPECT_NE(r->body.find(c.field), std::string::npos) << r->body;
  }
  EXPECT_EQ(server.client().Delete("/publish/stage")->status, 204);
  EXPECT_FALSE(publish::staged());
  EXPECT_FALSE(server.session().browser_made());
}

TEST_F(PublishSessionRoutes, DisconnectRemovesTheProfileAndForgetsTheBlogId) {
  // The subfolder makes the profile non-empty, so disconnecting has to remove a whole tree.
  std::filesystem::create_directories(profile() / "Default");
  auto db = db::connection();
  db::repo::settings::set_value(db, publish::kBlogIdKey, "owner_1");
  test::LogCapture logs;
  const auto r = server.client().Post("/publish/session/disconnect", "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  EXPECT_FALSE(std::filesystem::exists(profile()));
  // A forgotten blog id reads back as an empty string, not as null.
  EXPECT_EQ(db::repo::settings::get_value(db, publish::kBlogIdKey), "");
  // Counted before the second disconnect below, so exactly one line belongs to this request.
  EXPECT_EQ(logs.with_msg("네이버 연결 끊음").size(), 1u);
  // A missing folder is fine.
  EXPECT_EQ(server.client().Post("/publish/session/disconnect", "", "application/json")->status,
            204);
}

TEST_F(PublishSessionRoutes, ABrowserTakenForWorkKeepsItsProfileUntilItIsLetGo) {
  std::filesystem::create_directories(profile() / "Default");
  const auto disconnect = [&] {
    return server.client().Post("/publish/session/disconnect", "", "application/json");
  };
  {
    // Taken, and not yet handed any work: a search between its look-up and its first step.
    const auto taken = server.session().browser();
    const auto r = disconnect();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(body_of(r)["code"], "publish.browser_busy");
    EXPECT_TRUE(std::filesystem::exists(profile()));
    const auto copy = taken;  // copies are one hold, let go with the last of them
  }
  // Both handles went out of scope with the block, so the same request now succeeds.
  EXPECT_EQ(disconnect()->status, 204);
  EXPECT_FALSE(std::filesystem::exists(profile()));
}

TEST_F(PublishSessionRoutes, AStartUpCheckThatCannotLaunchTheBrowserStillAnswersUnknown) {
  // This test builds its own SessionService beside the server's, because it needs different
  // browser options. Everything but browser_options stays as the test server has it.
  auto options = test::ApiServer::session_options(db_dir.path() / "browser" / "naver");
  // The folder path is captured by value, since the callable is moved into the service and runs
  // later, when a launch is tried.
  options.browser_options = [dir = db_dir.path()](const std::filesystem::path& p) {
    auto o = publish::session_options_from(load_settings_from_environment(), p);
    // Both ways to a browser lead nowhere: the executable does not exist, and the browsers folder
    // is never created here.
    o.launch.executable = dir / "no-such-browser";
    o.browsers_path = [dir] { return dir / "browsers"; };
    return o;
  };
  publish::SessionService session(std::move(options));
  auto db = db::connection();
  test::LogCapture logs;
  // With the default arguments status() makes no browser, which sets the baseline for the call
  // below.
  EXPECT_EQ(session.status(db).state, contract::NaverSessionState::unknown);
  EXPECT_FALSE(session.browser_made());
  // The third argument asks for the real check. The failed launch must come back as an unknown
  // state with no login error, not as an exception, and leave its reason in the log.
  const auto checked = session.status(db, false, true);
  EXPECT_EQ(checked.state, contract::NaverSessionState::unknown);
  EXPECT_FALSE(checked.login_error);
  const auto put_off = logs.with_msg("세션 확인을 미뤘다");
  ASSERT_EQ(put_off.size(), 1u);
  EXPECT_EQ(put_off[0]["code"], "publish.no_browser");
}

}  // namespace
}  // namespace vl::api
