// Which jobs use up the day's quota: posts others can see, on the Korean day they become visible,
// and every post that may be out.
#include "publish/quota.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "db/repo/settings.hpp"

namespace vl::publish::quota {
namespace {

// Puts one publish job at a time into a newly migrated database and checks whether current()
// counts it against the day's quota, then feeds raw setting values to daily_limit(). A QuotaJob
// becomes a publish_jobs row, plus a publish_steps row when it names a submitting status, so the
// count can only come out as 0 or 1. The day is fixed by the time passed to current(), not by the
// machine's clock. The second test goes through the settings store, so both the stored form and
// the clamp are covered.
struct QuotaJob {
  const char* what;
  const char* mode;
  const char* visibility;
  const char* status;
  const char* created_at;
  const char* publish_at;  // nullptr: publish now
  const char* published_url;
  const char* error_code;
  const char* submitting;  // the submitting step's status, nullptr: no such step
  bool counted;
};

// The day boundary is taken in Korean time: 2026-02-28T16:00Z is already 01:00 on 1 March there
// and counts, while 14:59:59.999Z is the last millisecond of 28 February and does not. A
// publish_at replaces created_at as the deciding moment. Without a zone, 23:30 must be read as
// Korean time; read as UTC it would be 08:30 on 2 March in Korea and drop out.
TEST(PublishQuota, CountsWhatOthersCanSeeOnTheKoreanDayTheySeeIt) {
  // 2026-03-01 in Korea runs from 2026-02-28T15:00Z to 2026-03-01T15:00Z.
  const QuotaJob jobs[] = {
      {"public, now", "publish", "public", "succeeded", "2026-03-01T01:00:00.000+00:00", nullptr,
       "u", nullptr, nullptr, true},
      {"neighbours only", "publish", "neighbor", "succeeded", "2026-03-01T01:00:00.000+00:00",
       nullptr, "u", nullptr, nullptr, true},
      {"Korean morning, UTC evening before", "publish", "public", "succeeded",
       "2026-02-28T16:00:00.000+00:00", nullptr, "u", nullptr, nullptr, true},
      {"Korean day before", "publish", "public", "succeeded", "2026-02-28T14:59:59.999+00:00",
       nullptr, "u", nullptr, nullptr, false},
      {"private", "publish", "private", "succeeded", "2026-03-01T01:00:00.000+00:00", nullptr, "u",
       nullptr, nullptr, false},
      {"draft", "draft", "public", "succeeded", "2026-03-01T01:00:00.000+00:00", nullptr, nullptr,
       nullptr, nullptr, false},
      {"failed before submitting", "publish", "public", "failed", "2026-03-01T01:00:00.000+00:00",
       nullptr, nullptr, "publish.naver_screen_changed", "pending", false},
      {"failed while submitting", "publish", "public", "failed", "2026-03-01T01:00:00.000+00:00",
       nullptr, nullptr, "publish.browser_closed", "running", true},
      {"interrupted after submit", "publish", "public", "failed", "2026-03-01T01:00:00.000+00:00",
       nullptr, nullptr, "publish.interrupted_after_submit", nullptr, true},
      {"past its check, still running", "publish", "public", "submitting",
       "2026-03-01T01:00:00.000+00:00", nullptr, nullptr, nullptr, "running", true},
      {"waiting in the queue", "publish", "public", "queued", "2026-03-01T01:00:00.000+00:00",
       nullptr, nullptr, nullptr, nullptr, false},
      {"being checked", "publish", "public", "preparing", "2026-03-01T01:00:00.000+00:00", nullptr,
       nullptr, nullptr, nullptr, false},
      {"scheduled onto the day long ago", "publish", "public", "succeeded",
       "2026-01-01T01:00:00.000+00:00", "2026-03-01T20:00:00+09:00", "u", nullptr, nullptr, true},
      {"scheduled without a zone: Korean time", "publish", "public", "succeeded",
       "2026-01-01T01:00:00.000+00:00", "2026-03-01T23:30:00", "u", nullptr, nullptr, true},
      {"made today, scheduled for tomorrow", "publish", "public", "succeeded",
       "2026-03-01T01:00:00.000+00:00", "2026-03-02T00:30:00+09:00", "u", nullptr, nullptr, false},
  };
  // This is 21:00 in Korea, so the UTC and Korean dates agree at this moment and only the jobs'
  // own times test the boundary.
  const SysTime now = parse_iso8601("2026-03-01T12:00:00Z")->utc;
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.what);
    // The job id is the fixed j1, so the database has to start empty for every row of the table.
    auto db = db::connect();
    db::migrate(db);
    // Only the job table is under test: no posts behind the jobs.
    db.exec("PRAGMA foreign_keys = OFF");
    db.exec(
        "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, "
        "publish_at, tags, created_at, published_url, error_code) "
        "VALUES ('j1', 'p1', 'naver', ?1, ?2, ?3, ?4, '[]', ?5, ?6, ?7)",
        {job.mode, job.status, job.visibility, job.publish_at, job.created_at, job.published_url,
         job.error_code});
    // For a failed job this row decides the outcome: pending means submitting had not begun and
    // the job is free, running means the post may be out and the job counts.
    if (job.submitting) {
      db.exec(
          "INSERT INTO publish_steps (job_id, ordinal, name, status) "
          "VALUES ('j1', 4, 'submitting', ?1)",
          {job.submitting});
    }
    const auto q = current(db, now);
    EXPECT_EQ(q.used_today, job.counted ? 1 : 0);
    EXPECT_EQ(q.daily_limit, kDefaultDailyLimit);
    EXPECT_TRUE(q.enforced);
  }
}

// The limit is held between 1 and 10, and a value that is not a whole number falls back to 3
// instead of being rounded or parsed.
TEST(PublishQuota, TheDailyLimitIsClampedAndOnlyAWholeNumberCounts) {
  struct Case {
    nlohmann::ordered_json value;
    std::int64_t limit;
  };
  // 0 and -3 rise to 1, and 11 and 50 drop to 10. 4.0 is accepted because its value is whole,
  // while 4.5, the text "5" and null all give 3.
  const Case cases[] = {{5, 5},   {0, 1},   {-3, 1},  {11, 10},   {50, 10},
                        {4.0, 4}, {4.5, 3}, {"5", 3}, {"abc", 3}, {nullptr, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto db = db::connect();
    db::migrate(db);
    db::repo::settings::set_value(db, kDailyLimitKey, c.value);
    EXPECT_EQ(daily_limit(db), c.limit);
  }
}

}  // namespace
}  // namespace vl::publish::quota
