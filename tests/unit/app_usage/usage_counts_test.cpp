/*
 * Checks the daily usage counters on a freshly migrated database: the Korean day a count falls on,
 * its cap, the switch that turns counting off, and the finished days that pending() offers and
 * ack() deletes. The tests pass the time in as an argument, mostly one fixed noon. The quiet
 * variant takes no time, so the transaction test installs a manual clock at that same noon. Rows
 * that counting alone would not produce, such as negative counts or unknown names, are put
 * straight into the table.
 */
#include "app_usage/usage_counts.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "db/transaction.hpp"
#include "support/manual_clock.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::app_usage {
namespace {

using namespace std::chrono_literals;

// The parse result is used unchecked, so `iso` must be a valid timestamp.
SysTime at(const char* iso) {
  return parse_iso8601(iso)->utc;
}

// 2026-07-15 in Korea.
const SysTime kNoon = at("2026-07-15T03:00:00Z");

class UsageCounts : public ::testing::Test {
 protected:
  UsageCounts() {
    test::LogCapture quiet;
    // The member `db` is opened before this body runs, so the migration already has its
    // connection.
    db::migrate(db);
  }

  void put(const std::string& day, const std::string& event, std::int64_t count) {
    db.exec("INSERT INTO app_usage_daily (day, event, count) VALUES (?, ?, ?)",
            {day, event, count});
  }
  // nullopt means there is no row, which is not the same as a stored 0.
  std::optional<std::int64_t> count(const std::string& day, const std::string& event) {
    return db.scalar<std::optional<std::int64_t>>(
        "SELECT count FROM app_usage_daily WHERE day = ? AND event = ?", {day, event});
  }
  std::int64_t rows() { return db.scalar<std::int64_t>("SELECT COUNT(*) FROM app_usage_daily"); }

  db::Db db = db::connect();
};

TEST(UsageDays, AreKoreanCalendarDays) {
  // Korea is nine hours ahead of UTC all year, so its day starts at 15:00 UTC: 14:59:59.999Z is
  // still 23:59:59.999 of the same date. The last two cases cross into a new year and onto a leap
  // day.
  const struct {
    const char* utc;
    const char* day;
  } cases[] = {
      {"2026-03-01T14:59:59.999Z", "2026-03-01"}, {"2026-03-01T15:00:00Z", "2026-03-02"},
      {"2026-03-01T23:30:00Z", "2026-03-02"},     {"2026-12-31T15:00:00Z", "2027-01-01"},
      {"2028-02-28T16:00:00Z", "2028-02-29"},
  };
  for (const auto& c : cases) EXPECT_EQ(kst_day(at(c.utc)), c.day) << c.utc;
}

TEST_F(UsageCounts, ACountAtHalfPastElevenUtcBelongsToTheNextKoreanDay) {
  // In Korea these are 08:30 and 10:00 on 2 March, so two different UTC dates share one row.
  bump(db, "app_open", at("2026-03-01T23:30:00Z"));
  bump(db, "app_open", at("2026-03-02T01:00:00Z"));
  EXPECT_EQ(count("2026-03-02", "app_open"), 2);
  EXPECT_EQ(rows(), 1);
}

TEST_F(UsageCounts, ACountStopsAtTheCap) {
  // One below the cap: the first count reaches 10000 and the second changes nothing.
  put("2026-07-15", "compose", 9999);
  bump(db, "compose", kNoon);
  bump(db, "compose", kNoon);
  EXPECT_EQ(count("2026-07-15", "compose"), 10000);
}

TEST_F(UsageCounts, AnEventOutsideTheListIsRefusedByName) {
  try {
    bump(db, "post_title", kNoon);
    FAIL() << "no refusal";
  } catch (const UnknownUsageEvent& e) {
    EXPECT_EQ(e.event, "post_title");
  }
  EXPECT_EQ(rows(), 0);
  // One row for each listed name also shows that the list holds no duplicates.
  for (auto event : kEvents) bump(db, event, kNoon);
  EXPECT_EQ(rows(), static_cast<std::int64_t>(kEvents.size()));
}

TEST_F(UsageCounts, TheSwitchIsOffOnlyWhenStoredExactlyFalse) {
  // No setting is stored yet, and counting is on by default.
  EXPECT_TRUE(enabled(db));
  const struct {
    const char* stored;
    bool on;
  } cases[] = {{"false", false},    {"true", true}, {"0", true},
               {"\"false\"", true}, {"null", true}, {"{not json", true}};
  for (const auto& c : cases) {
    db.exec("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 'x')",
            {kShareKey, c.stored});
    EXPECT_EQ(enabled(db), c.on) << c.stored;
  }
}

TEST_F(UsageCounts, SwitchingOffEmptiesTheTableAndStopsCounting) {
  put("2026-07-14", "compose", 3);
  bump(db, "app_open", kNoon);
  // Switching off removes yesterday's finished row as well as today's.
  set_enabled(db, false);
  EXPECT_FALSE(enabled(db));
  EXPECT_EQ(db::repo::settings::get_value(db, kShareKey), false);
  EXPECT_EQ(rows(), 0);
  bump(db, "app_open", kNoon);
  EXPECT_EQ(rows(), 0);
  // Asked a day later, when today's count would have been finished, there is still nothing to
  // offer.
  EXPECT_EQ(pending(db, kNoon + 24h), std::nullopt);

  set_enabled(db, true);
  bump(db, "app_open", kNoon);
  EXPECT_EQ(count("2026-07-15", "app_open"), 1);
}

TEST_F(UsageCounts, OnlyFinishedDaysAreOfferedWithKnownEventsAndSaneCounts) {
  EXPECT_EQ(pending(db, kNoon), std::nullopt);
  put("2026-07-15", "compose", 5);  // today: still growing
  EXPECT_EQ(pending(db, kNoon), std::nullopt);

  put("2026-07-14", "compose", 2);
  put("2026-07-14", "app_open", 20000);
  put("2026-07-14", "post_title", 1);
  // Counts are brought into the range 0 to 10000 when offered: -4 becomes 0 and 20000 becomes
  // 10000. Unknown names are left out.
  put("2026-07-13", "error", -4);
  put("2026-07-12", "post_title", 9);  // a day holding only unknown names is no day
  const auto p = pending(db, kNoon);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->format, 1);
  ASSERT_EQ(p->days.size(), 2u);
  EXPECT_EQ(p->days[0].day, "2026-07-13");
  EXPECT_EQ(p->days[0].counts, (std::map<std::string, std::int64_t>{{"error", 0}}));
  EXPECT_EQ(p->days[1].day, "2026-07-14");
  EXPECT_EQ(p->days[1].counts,
            (std::map<std::string, std::int64_t>{{"app_open", 10000}, {"compose", 2}}));
}

TEST_F(UsageCounts, TwentyPastDaysGiveTheFourteenNewestOldestFirst) {
  // Each row's count is its distance from today in days, so the counts identify the days. The rows
  // run from 14 July back to 25 June, and the fourteenth day back is 1 July with count 14.
  for (int back = 1; back <= 20; ++back) put(kst_day(kNoon - back * 24h), "app_open", back);
  put("2026-07-15", "app_open", 1);
  const auto p = pending(db, kNoon);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->days.size(), 14u);
  EXPECT_EQ(p->days.front().day, "2026-07-01");
  EXPECT_EQ(p->days.front().counts.at("app_open"), 14);
  EXPECT_EQ(p->days.back().day, "2026-07-14");
  // The six older days are gone for good; today stays.
  EXPECT_EQ(rows(), 15);
  // pending() deletes as well as reads: of 21 rows the 6 oldest go, and 30 June is the newest of
  // those.
  EXPECT_EQ(count("2026-06-30", "app_open"), std::nullopt);
}

TEST_F(UsageCounts, AckDeletesFinishedDaysUpToARealDateOnly) {
  // Text that is not a real date in the exact YYYY-MM-DD form deletes nothing. A valid day removes
  // every finished day up to and including it, so 2026-07-14 takes three rows. Today or a later
  // date removes no more than that, because today's row is still being counted.
  const struct {
    const char* day;
    std::int64_t removed;
    std::int64_t left;  // of the four rows below
  } cases[] = {
      {"2026-02-30", 0, 4},  {"2026-2-3", 0, 4},   {"2026-07-1x", 0, 4}, {"", 0, 4},
      {" 2026-07-14", 0, 4}, {"2026-07-12", 0, 4}, {"2026-07-13", 1, 3}, {"2026-07-14", 3, 1},
      {"2026-07-15", 3, 1},  {"2099-01-01", 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.day);
    db.exec("DELETE FROM app_usage_daily");
    put("2026-07-13", "compose", 1);
    put("2026-07-14", "compose", 1);
    put("2026-07-14", "app_open", 1);
    put("2026-07-15", "compose", 1);
    EXPECT_EQ(ack(db, c.day, kNoon), c.removed);
    EXPECT_EQ(rows(), c.left);
    if (c.left > 0) {
      EXPECT_EQ(count("2026-07-15", "compose"), 1);
    }
  }
}

TEST_F(UsageCounts, AFailedCountNeverSpoilsTheCallersTransaction) {
  test::ScopedClock scoped{std::make_shared<test::ManualClock>(kNoon)};
  test::LogCapture logs;
  // The trigger makes SQLite itself refuse the insert, so the failure happens inside the caller's
  // open transaction.
  db.exec(
      "CREATE TRIGGER refuse_counts BEFORE INSERT ON app_usage_daily "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  {
    db::Transaction tx(db);
    db::repo::settings::set_value(db, "ui.before", 1);
    bump_quietly(db, "compose");
    bump_quietly(db, "not_an_event");
    // This write and the commit must still work after two failed counts.
    db::repo::settings::set_value(db, "ui.after", 2);
    tx.commit();
  }
  EXPECT_EQ(db::repo::settings::get_value(db, "ui.before"), 1);
  EXPECT_EQ(db::repo::settings::get_value(db, "ui.after"), 2);
  EXPECT_EQ(rows(), 0);
  const auto warnings = logs.with_msg("사용 횟수를 세지 못했다");
  // One warning comes from the trigger and one from the unknown name; both are logged and neither
  // is thrown.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0]["level"], "warning");
  EXPECT_EQ(warnings[0]["event"], "compose");
  EXPECT_NE(warnings[0]["error"].get<std::string>().find("disk says no"), std::string::npos);
  EXPECT_EQ(warnings[1]["event"], "not_an_event");

  // Without the trigger the same call counts, so the empty table above was the trigger's doing.
  db.exec("DROP TRIGGER refuse_counts");
  bump_quietly(db, "compose");
  EXPECT_EQ(count("2026-07-15", "compose"), 1);
}

TEST_F(UsageCounts, CountingWithoutADatabaseOnlyWarns) {
  // The overload without a connection has to find the database itself, and after this reset none
  // is configured.
  db::reset_for_tests();
  test::LogCapture logs;
  EXPECT_NO_THROW(bump_quietly("app_open"));
  ASSERT_EQ(logs.with_msg("사용 횟수를 세지 못했다").size(), 1u);
}

}  // namespace
}  // namespace vl::app_usage
