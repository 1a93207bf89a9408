// The rhythm between editor saves: what is left of the interval plus a random part, capped.
#include "publish/pacing.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "db/repo/settings.hpp"
#include "support/manual_clock.hpp"

namespace vl::publish::pacing {
namespace {

// Checks how long publishing waits after the previous editor save. The wait is worked out by
// delay_seconds from the elapsed time, the interval and a random jitter; min_interval_seconds
// supplies the interval from the settings. The starting point is the last write, found by
// last_write in job traces and by last_naver_write_at in the database. In wait_before_publish
// these meet: it reports the delay to a callback and sleeps on the clock, which the test replaces
// with a manual one.
TEST(PublishPacing, DelayIsWhatIsLeftOfTheIntervalPlusJitterCappedAt300) {
  struct Case {
    const char* label;
    // Empty means there was no earlier write, so just the jitter is waited.
    std::optional<double> elapsed;
    double min_interval;
    double jitter;
    double delay;
  };
  // Ten seconds into a 45 second interval leaves 35, and jitter 3 makes 38. An elapsed time of -30
  // counts as 0, giving 45 + 3 = 48 and not 78. The cap applies after the jitter is added: 295 +
  // 12 = 307 becomes 300.
  const Case cases[] = {
      {"no last write", std::nullopt, 45, 3, 3},
      {"10 s ago, 45 s interval, low jitter", 10, 45, 3, 38},
      {"10 s ago, 45 s interval, high jitter", 10, 45, 12, 47},
      {"two hours ago", 7200, 45, 7.5, 7.5},
      {"exactly the interval ago", 45, 45, 3, 3},
      {"a write in the future counts as just now", -30, 45, 3, 48},
      {"a long interval is capped", 0, 1000, 12, 300},
      {"capped with the jitter", 0, 295, 12, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_DOUBLE_EQ(delay_seconds(c.elapsed, c.min_interval, c.jitter), c.delay);
  }
}

TEST(PublishPacing, TheIntervalSettingHasAFloorAndOnlyAWholeNumberCounts) {
  struct Case {
    nlohmann::ordered_json value;
    std::int64_t seconds;
  };
  // A value under the floor is raised, so 5 gives 20. 60.0 counts as whole, but 30.5, text and
  // null fall back to 45.
  const Case cases[] = {{5, 20},    {20, 20},   {90, 90},    {3600, 3600},
                        {60.0, 60}, {30.5, 45}, {"abc", 45}, {nullptr, 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto db = db::connect();
    db::migrate(db);
    db::repo::settings::set_value(db, kMinIntervalKey, c.value);
    EXPECT_EQ(min_interval_seconds(db), c.seconds);
  }
}

TEST(PublishPacing, TheLastWriteIsAFinishOrAPossiblySubmittedJobsLatestStep) {
  // The flag decides which times count: true takes the finish alone, false takes the latest step
  // that can be read. So the 09:00 step of the last job is ignored, "bad" is skipped, and the text
  // without a zone is read as UTC, which makes 01:06 the latest.
  const std::vector<WriteTrace> jobs = {
      {true, "2026-03-10T01:00:00.000+00:00", {}},
      // Closed at start-up hours later: its steps, not its finish, say when it saved.
      {false, std::nullopt, {"2026-03-10T01:05:00.000+00:00", "2026-03-10 01:06:00", "bad"}},
      {true, std::nullopt, {"2026-03-10T09:00:00.000+00:00"}},
  };
  EXPECT_EQ(last_write(jobs), test::at_utc("2026-03-10T01:06:00Z"));
  EXPECT_EQ(last_write({}), std::nullopt);
  // A finish with an offset is converted before use: 10:00 at +09:00 is 01:00 UTC.
  EXPECT_EQ(last_write({{true, "2026-03-10T10:00:00+09:00", {}}}),
            test::at_utc("2026-03-10T01:00:00Z"));
}

TEST(PublishPacing, TheStoreGivesTheLastWriteOfJobsThatMayHaveWritten) {
  auto db = db::connect();
  db::migrate(db);
  // The jobs below name a post 'p' that is never inserted, which foreign keys would reject.
  db.exec("PRAGMA foreign_keys = OFF");
  // Inserts one job together with its 'submitting' step; the status of that step tells whether the
  // job may have written.
  const auto job = [&](const char* id, const char* status, const char* finished,
                       const char* submitting, const char* step_at) {
    db.exec(
        "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, "
        "tags, created_at, finished_at) VALUES (?1, 'p', 'naver', 'publish', ?2, 'public', "
        "'[]', '2026-03-01T00:00:00.000+00:00', ?3)",
        {id, status, finished});
    db.exec(
        "INSERT INTO publish_steps (job_id, ordinal, name, status, at) "
        "VALUES (?1, 4, 'submitting', ?2, ?3)",
        {id, submitting, step_at});
  };
  EXPECT_FALSE(last_naver_write_at(db));
  job("done", "succeeded", "2026-03-01T01:00:00.000+00:00", "ok", "2026-03-01T00:59:00.000+00:00");
  // Closed at start long after: its step, not its finish, is when it pressed.
  job("maybe", "failed", "2026-03-01T05:00:00.000+00:00", "ok", "2026-03-01T02:00:00.000+00:00");
  // Failed before confirm: it never wrote a post.
  job("before", "failed", "2026-03-01T06:00:00.000+00:00", "pending",
      "2026-03-01T03:00:00.000+00:00");
  job("queued", "queued", nullptr, "pending", "2026-03-01T04:00:00.000+00:00");
  // The candidates are the finish of "done" at 01:00 and the step of "maybe" at 02:00. The later
  // times of "before" and "queued" do not count, as their submitting step is still pending.
  EXPECT_EQ(last_naver_write_at(db), test::at_utc("2026-03-01T02:00:00Z"));
}

TEST(PublishPacing, WaitsOnTheClockAndTellsTheScreenFirst) {
  // The clock stands 10 seconds after the last write, so 35 of the 45 seconds are left and the
  // fixed jitter of 4 makes 39.
  auto clock = std::make_shared<test::ManualClock>(test::at_utc("2026-03-10T01:00:10Z"));
  test::ScopedClock scoped(clock);
  std::vector<double> told;
  const double waited = wait_before_publish(
      test::at_utc("2026-03-10T01:00:00Z"), 45, [&](double s) { told.push_back(s); },
      [] { return 4.0; });
  EXPECT_DOUBLE_EQ(waited, 39.0);
  EXPECT_EQ(told, std::vector<double>{39.0});
  // The whole wait reaches the clock as a single sleep.
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(39)});
}

TEST(PublishPacing, JitterStaysWithinItsBoundsAndVaries) {
  // Each bound starts at the opposite end, so the draws themselves set both. A draw outside the
  // limits pushes lo or hi past its limit and fails the checks below.
  double lo = kMaxJitterSeconds, hi = kMinJitterSeconds;
  for (int i = 0; i < 200; ++i) {
    const double j = random_jitter();
    lo = std::min(lo, j);
    hi = std::max(hi, j);
  }
  EXPECT_GE(lo, kMinJitterSeconds);
  EXPECT_LE(hi, kMaxJitterSeconds);
  // A constant jitter would give a spread of 0.
  EXPECT_GT(hi - lo, 1.0);
}

}  // namespace
}  // namespace vl::publish::pacing
