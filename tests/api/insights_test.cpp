/*
 * Checks the alerts route through a real HTTP server over a temporary SQLite database, with time
 * set by a manual clock. The fixture writes posts, publish jobs and folders straight into the
 * tables, and each test then compares what the route answers. A scripted model client replaces the
 * provider, so one test can make credits run out and see the failure surface as an alert.
 */
#include <gtest/gtest.h>

#include "core/time.hpp"
#include "db/session.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "support/api_server.hpp"
#include "support/engine_error.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"
#include "unit/llm/scripted_client.hpp"

namespace vl::api {
namespace {

using test::ApiServer;
using test::body_of;
using namespace std::chrono_literals;

class InsightsRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    db::configure(dir / "vellora.sqlite3");
    server.start();
  }
  // Background work stops first, because it may still use the database that the next line resets.
  void TearDown() override {
    server.background().shutdown(true);
    db::reset_for_tests();
  }

  // Each job needs its own post, so the post id is derived from the job id: job_4 belongs to
  // pst_job_4. Only finished_at varies.
  void published(const std::string& id, SysTime finished) {
    db::Db c = db::connection();
    const std::string t = "2026-07-01T00:00:00.000+00:00";
    c.exec(
        "INSERT INTO posts (id, topic, keywords, document_ids, post_type, created_at, "
        "updated_at) VALUES (?1, 't', '[]', '[]', 'case', ?2, ?2)",
        {"pst_" + id, t});
    c.exec(
        "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, "
        "tags, created_at, finished_at) VALUES (?1, ?2, 'naver', 'publish', 'succeeded', "
        "'public', '[]', ?3, ?4)",
        {id, "pst_" + id, t, to_utc_iso(finished)});
  }
  void scheduled_folder(const std::string& id, const std::string& publish_at) {
    db::Db c = db::connection();
    const std::string t = "2026-07-01T00:00:00.000+00:00";
    c.exec(
        "INSERT INTO blog_folders (id, dir_name, base_name, keyword, status, photo_count, "
        "unsupported_count, fingerprint, facts_memo, title, first_seen_at, scanned_at, "
        "updated_at, publish_at) VALUES (?1, ?1, ?1, '카페', 'ready', 1, 0, ?1, '', '', ?2, ?2, "
        "?2, ?3)",
        {id, t, publish_at});
  }

  // Declared before the server, so the manual time is in place when the server is built.
  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped{clock};
  test::TempDir dir{"vl-insights"};
  test::LogCapture logs;
  std::shared_ptr<test::ScriptedClient> scripted = std::make_shared<test::ScriptedClient>();
  ApiServer server{{ApiServer::kToken, false, false, false}, test::scripted(scripted)};
};

TEST_F(InsightsRoutes, AFreshEngineAsksForTheFirstPost) {
  const auto r = server.client().Get("/insights/alerts");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body,
            R"({"items":[{"kind":"first_post","message":"아직 올린 글이 없습니다",)"
            R"("detail":"[새 글] 에서 사진을 올리면 첫 글을 만들어 드립니다."}],"total":1})");
  EXPECT_EQ(server.bare_client().Get("/insights/alerts")->status, 401);
}

TEST_F(InsightsRoutes, NothingToSayIsAnEmptyPageUntilCreditsRunOut) {
  // Counted back from 15 July, the jobs finished on 11, 8 and 5 July.
  for (int d : {4, 7, 10}) published("job_" + std::to_string(d), clock->now() - d * 24h);
  // 09:00 at +09:00 is midnight UTC, 21 hours after the clock's now.
  scheduled_folder("fld_next", "2026-07-16T09:00:00+09:00");
  EXPECT_EQ(server.client().Get("/insights/alerts")->body, R"({"items":[],"total":0})");

  server.gateway().keys().set_keys({{"gemini", "AIzaTestGemini0001"}});
  scripted->script("gemini/gemini-3.5-flash-lite",
                   {test::fail(llm::ProviderFailure::rate_limit, "credits", test::no_credits())});
  {
    test::LogCapture quiet;
    // The failed call is the only thing that changes between the two reads, so the alert must come
    // from what the gateway remembers of it.
    test::engine_error([&] {
      server.gateway().complete({{"user", "x", {}}}, "gemini/gemini-3.5-flash-lite");
    });
  }
  const auto j = body_of(server.client().Get("/insights/alerts"));
  EXPECT_EQ(j["total"], 1);
  EXPECT_EQ(j["items"][0]["kind"], "ai_credits");
  EXPECT_EQ(j["items"][0]["message"], "Google Gemini 결제 크레딧이 다 떨어졌습니다");
}

}  // namespace
}  // namespace vl::api
