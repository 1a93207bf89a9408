// Publish jobs the app's exit left half-done, closed at start: one that may have pressed confirm
// is closed as "may be out" and is never run from the start again.
#include "publish_jobs/recovery.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/migrate.hpp"

namespace vl::publish_jobs {
namespace {

// Builds a half-done publish job with its steps, runs recover_interrupted() once and compares the
// job, the returned map and every step row with what is expected. StepRow serves both as the input
// and as the wanted result, so a case reads as before and after. The map is keyed by post id and
// says whether that post may be out. Whether submitting had started decides between the two error
// codes.
struct StepRow {
  const char* name;
  const char* status;
  const char* at;
};

struct RecoveryCase {
  const char* what;
  const char* status;
  std::vector<StepRow> steps;
  // The expected error_code of the closed job; with nullptr the status must stay as it was and the
  // post must be missing from the returned map.
  const char* code;  // nullptr: left alone
  bool maybe;
  std::vector<StepRow> after;  // the steps afterwards
};

// A submitting step that is still pending proves confirm was not pressed, so only the running step
// fails. Once submitting is running or ok, it ends as ok and verifying takes the failure, even if
// verifying was still pending. The changed steps carry t2, the latest time already stored for the
// job, not the time of the recovery.
TEST(PublishRecovery, ClosesEveryUnfinishedJobOnTheSafeSide) {
  const char* t1 = "2026-03-01T01:00:00.000+00:00";
  const char* t2 = "2026-03-01T01:00:05.000+00:00";
  const RecoveryCase cases[] = {
      {"stopped while configuring",
       "configuring",
       {{"injecting", "ok", t1},
        {"configuring", "running", t2},
        {"submitting", "pending", nullptr}},
       "publish.interrupted",
       false,
       {{"injecting", "ok", t1},
        {"configuring", "failed", t2},
        {"submitting", "pending", nullptr}}},
      {"stopped while verifying",
       "verifying",
       {{"submitting", "ok", t1}, {"verifying", "running", t2}},
       "publish.interrupted_after_submit",
       true,
       {{"submitting", "ok", t2}, {"verifying", "failed", t2}}},
      {"stopped in the middle of the confirm press",
       "submitting",
       {{"configuring", "ok", t1},
        {"submitting", "running", t2},
        {"verifying", "pending", nullptr}},
       "publish.interrupted_after_submit",
       true,
       {{"configuring", "ok", t1}, {"submitting", "ok", t2}, {"verifying", "failed", t2}}},
      {"never started", "queued", {}, "publish.interrupted", false, {}},
      {"already done",
       "succeeded",
       {{"verifying", "ok", t1}},
       nullptr,
       false,
       {{"verifying", "ok", t1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = db::connect();
    db::migrate(db);
    db.exec("PRAGMA foreign_keys = OFF");
    db.exec(
        "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, tags, "
        "created_at) VALUES ('j1', 'p1', 'naver', 'publish', ?1, 'public', '[]', ?2)",
        {c.status, t1});
    // The ordinal follows the order in the case, and the query below sorts by it, so the lists can
    // be compared position by position.
    int ordinal = 0;
    for (const auto& s : c.steps) {
      db.exec(
          "INSERT INTO publish_steps (job_id, ordinal, name, status, at) VALUES ('j1', ?1, ?2, ?3, "
          "?4)",
          {ordinal++, s.name, s.status, s.at});
    }
    const auto found = recover_interrupted(db);
    const auto job = db.query_one("SELECT status, error_code FROM publish_jobs WHERE id = 'j1'");
    if (c.code) {
      EXPECT_EQ(job->get<std::string>("status"), "failed");
      EXPECT_EQ(job->get<std::string>("error_code"), c.code);
      // This has to stop the case on failure, because the at() below throws when the post is
      // missing.
      ASSERT_EQ(found.count("p1"), 1u);
      EXPECT_EQ(found.at("p1"), c.maybe);
    } else {
      EXPECT_EQ(job->get<std::string>("status"), c.status);
      EXPECT_TRUE(found.empty());
    }
    std::vector<std::string> steps;
    // Each row is flattened to a text such as "submitting=ok@" followed by its time, with "-" for
    // a null time, so one comparison covers name, status, time and row count and a mismatch prints
    // readably.
    for (const auto& r : db.query("SELECT name, status, at FROM publish_steps ORDER BY ordinal")) {
      steps.push_back(r.get<std::string>("name") + "=" + r.get<std::string>("status") + "@" +
                      (r.is_null("at") ? "-" : r.get<std::string>("at")));
    }
    std::vector<std::string> want;
    for (const auto& s : c.after) {
      want.push_back(std::string(s.name) + "=" + s.status + "@" + (s.at ? s.at : "-"));
    }
    EXPECT_EQ(steps, want);
  }
}

}  // namespace
}  // namespace vl::publish_jobs
