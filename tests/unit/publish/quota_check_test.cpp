// The quota check before a job others will see: the day it becomes visible, both refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "publish/quota.hpp"
#include "support/engine_error.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish::quota {
namespace {

// Checks the daily limit on posts that others can see. The rule itself, check, takes a list of
// counted jobs, the limit, the planned time and the current moment, and throws an EngineError once
// the Korean day of the new post is full; check_quota applies it to the jobs stored in the
// database. The last test runs two jobs at once and relies on PublishTurn to keep each check
// together with the status change that claims the slot. This text is expected when the full day is
// today.
const std::string kTodayMessage =
    "오늘 올릴 수 있는 글 3건을 다 쓰셨습니다. 내일 다시 열립니다. 지금 꼭 올리셔야 하면 "
    "임시저장으로 끝내주세요 — 임시저장은 상한을 쓰지 않고, 네이버에서 직접 발행하실 수 있습니다.";

// 2026-03-10 13:00 in Korea.
const SysTime kCheckNow = test::at_utc("2026-03-10T04:00:00Z");

TEST(PublishQuotaCheck, TheFourthOfADayIsRefusedWithTheDaysMessage) {
  // Created at 01:00 UTC, which is 10:00 on 10 March in Korea; with no planned time, the creation
  // day counts.
  const std::vector<CountedJob> three_today(3, {"2026-03-10T01:00:00.000+00:00", std::nullopt});
  // All three were created on 1 March, but the planned time decides the day. The text without a
  // zone is read as Korean time, and 14:59 UTC is 23:59 in Korea, the last minute of 11 March.
  const std::vector<CountedJob> three_on_11_march = {
      {"2026-03-01T01:00:00.000+00:00", "2026-03-11T09:00:00+09:00"},
      {"2026-03-01T01:00:00.000+00:00", "2026-03-11T10:00:00"},
      {"2026-03-01T01:00:00.000+00:00", "2026-03-11T14:59:00Z"},
  };
  struct Case {
    const char* label;
    const std::vector<CountedJob>* jobs;
    const char* publish_at;  // nullptr: now
    const char* message;     // nullptr: passes
    const char* detail;
  };
  const std::string march_11 =
      "3월 11일에는 이미 공개 글 3편이 올라가거나 예약돼 있습니다(하루 3편까지). 다른 날을 골라 "
      "예약해 주세요 — 비공개 · 임시저장은 상한을 쓰지 않습니다.";
  // A full day blocks that day alone, so three posts today leave tomorrow open. 15:00 UTC on 11
  // March is already midnight of 12 March in Korea, so the last row passes.
  const Case cases[] = {
      {"three now, a fourth now", &three_today, nullptr, kTodayMessage.c_str(), nullptr},
      {"three now, one for tomorrow", &three_today, "2026-03-11T12:00:00+09:00", nullptr, nullptr},
      {"three for 11 March, one that day", &three_on_11_march, "2026-03-11T20:00:00+09:00",
       march_11.c_str(), "day=2026-03-11"},
      {"three for 11 March, one on 12 March", &three_on_11_march, "2026-03-12T08:00:00+09:00",
       nullptr, nullptr},
      {"three for 11 March, one now", &three_on_11_march, nullptr, nullptr, nullptr},
      {"late on 11 March in UTC is 12 March in Korea", &three_on_11_march, "2026-03-11T15:00:00Z",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<SysTime> at;
    if (c.publish_at) at = parse_moment(c.publish_at, BareTime::korean);
    if (!c.message) {
      EXPECT_NO_THROW(check(*c.jobs, 3, at, kCheckNow));
      continue;
    }
    const auto e = test::engine_error([&] { check(*c.jobs, 3, at, kCheckNow); });
    EXPECT_EQ(e.code, "publish.quota_exceeded");
    EXPECT_EQ(e.status_code, 429);
    EXPECT_EQ(e.message, c.message);
    // The detail with the day is present just for a planned day; the refusal for today carries
    // none.
    EXPECT_EQ(e.detail, c.detail ? std::optional<std::string>(c.detail) : std::nullopt);
  }
}

void add_quota_job(db::Db& db, const char* id, const char* visibility, const char* status,
                   const char* created_at, const char* publish_at) {
  // The values are bound in the order of the numbered parameters, not of the function's arguments.
  // A succeeded job gets an address, the others get NULL.
  db.exec(
      "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, "
      "publish_at, tags, created_at, published_url) "
      "VALUES (?1, 'p1', 'naver', 'publish', ?2, ?3, ?4, '[]', ?5, "
      "CASE WHEN ?2 = 'succeeded' THEN 'u' END)",
      {id, status, visibility, publish_at, created_at});
}

TEST(PublishQuotaCheck, ThreePublicPostsTodayRefuseAFourthWhilePrivateOnesDoNotCount) {
  auto db = db::connect();
  db::migrate(db);
  db.exec("PRAGMA foreign_keys = OFF");
  add_quota_job(db, "a", "public", "succeeded", "2026-03-10T00:10:00.000+00:00", nullptr);
  add_quota_job(db, "b", "neighbor", "succeeded", "2026-03-10T01:10:00.000+00:00", nullptr);
  add_quota_job(db, "c", "private", "succeeded", "2026-03-10T02:10:00.000+00:00", nullptr);
  // Public and neighbor count, private does not, so two of three places are taken.
  EXPECT_NO_THROW(check_quota(db, std::nullopt, kCheckNow));
  // A job still verifying takes a place too, which makes this the third.
  add_quota_job(db, "d", "public", "verifying", "2026-03-10T03:10:00.000+00:00", nullptr);
  const auto e = test::engine_error([&] { check_quota(db, std::nullopt, kCheckNow); });
  EXPECT_EQ(e.message, kTodayMessage);
  // Scheduled posts for another day leave today alone.
  EXPECT_NO_THROW(check_quota(db, test::at_utc("2026-03-11T03:00:00Z"), kCheckNow));
}

TEST(PublishQuotaCheck, TwoVisibleJobsStartedTogetherForTheLastSlotLetExactlyOneThrough) {
  test::TempDir dir{"vl-quota-turn"};
  // Each thread opens its own connection, so the database has to be a file that both can see.
  const auto file = dir / "engine.db";
  {
    auto db = db::connect(file);
    db::migrate(db);
    db.exec("PRAGMA foreign_keys = OFF");
    add_quota_job(db, "a", "public", "succeeded", "2026-03-10T00:10:00.000+00:00", nullptr);
    add_quota_job(db, "b", "public", "succeeded", "2026-03-10T01:10:00.000+00:00", nullptr);
    // A job that is still preparing does not count yet. If it did, both threads would find four
    // jobs and neither would get through.
    add_quota_job(db, "x", "public", "preparing", "2026-03-10T03:59:00.000+00:00", nullptr);
    add_quota_job(db, "y", "public", "preparing", "2026-03-10T03:59:00.000+00:00", nullptr);
  }
  PublishTurn turn;
  std::atomic<int> passed{0}, refused{0};
  const auto run = [&](const char* id) {
    auto db = db::connect(file);
    // SQLite keeps this setting per connection, so the one made during setup does not carry over.
    db.exec("PRAGMA foreign_keys = OFF");
    // The turn has to be held from the check until the status is written. Otherwise both threads
    // could count two posts and both pass.
    const auto held = turn.take();
    // Another type of exception would leave the thread function and end the whole test program.
    try {
      check_quota(db, std::nullopt, kCheckNow);
      // This status counts towards the limit, so the thread that comes second finds three posts
      // and is refused.
      db.exec("UPDATE publish_jobs SET status = 'normalizing' WHERE id = ?1", {id});
      ++passed;
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code, "publish.quota_exceeded");
      ++refused;
    }
  };
  std::thread first(run, "x"), second(run, "y");
  first.join();
  second.join();
  // Which of the two gets through depends on the scheduler, so just the totals are compared.
  EXPECT_EQ(passed.load(), 1);
  EXPECT_EQ(refused.load(), 1);
}

}  // namespace
}  // namespace vl::publish::quota
