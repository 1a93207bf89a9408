// The notification list: the upsert rule by source key, read marks, order and the bounds.
#include "notifications/store.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "db/transaction.hpp"
#include "support/manual_clock.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::notifications::store {
namespace {

using namespace std::chrono_literals;

// Runs the store on a hand-driven clock, so creation and read times are exact and can be compared
// as text.
class NotificationStore : public ::testing::Test {
 protected:
  // The key decides whether this inserts or overwrites; the id of the affected row comes back in
  // both cases.
  std::string put(const std::string& key, const std::string& title, const std::string& body = "") {
    return add(db, {db::NotificationKind::update, db::NotificationLevel::info, title, body,
                    std::nullopt, key});
  }
  // Searches through listing, so a row that the listing does not return counts as absent.
  std::optional<contract::NotificationItem> row(const std::string& id) {
    for (auto& item : listing(db)) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }

  std::shared_ptr<test::ManualClock> time =
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:00:00Z"));
  // Comes after time, which it installs, and before the database, so that the manual clock is in
  // place while the database is being set up.
  test::ScopedClock scoped{time};
  test::MigratedDb migrated;
  db::Db& db = migrated.db;
};

TEST_F(NotificationStore, SameKeyIsOneRowThatANewTitleMakesUnreadAgain) {
  const auto first = put("update:0.2.0", "새 판 0.2.0");
  time->advance(1min);
  EXPECT_EQ(put("update:0.2.0", "새 판 0.2.0"), first);
  ASSERT_EQ(listing(db).size(), 1u);
  EXPECT_EQ(unread_count(db), 1);

  EXPECT_EQ(mark_read(db, std::nullopt), 1);
  const auto read_at = row(first)->read_at;
  ASSERT_TRUE(read_at);
  // The same text again keeps the mark.
  put("update:0.2.0", "새 판 0.2.0");
  EXPECT_EQ(row(first)->read_at, read_at);

  time->advance(1min);
  EXPECT_EQ(put("update:0.2.0", "새 판 0.2.0 나왔습니다"), first);
  const auto again = row(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->read_at, std::nullopt);
  EXPECT_EQ(again->title, "새 판 0.2.0 나왔습니다");
  // The overwrite happened at 09:02, two one-minute steps after the start, but the row keeps the
  // creation time of its first insert.
  EXPECT_EQ(again->created_at, "2026-03-01T09:00:00.000+00:00");
  EXPECT_EQ(unread_count(db), 1);

  // A changed body alone also counts as new.
  mark_read(db, std::nullopt);
  put("update:0.2.0", "새 판 0.2.0 나왔습니다", "고친 점이 있습니다");
  EXPECT_EQ(unread_count(db), 1);
}

TEST_F(NotificationStore, MarkReadChangesOnlyListedUnreadRowsAndKeepsTheFirstTime) {
  const auto a = put("update:a", "가");
  const auto b = put("update:b", "나");
  const auto c = put("update:c", "다");
  // The result counts rows that changed, so the unknown id adds nothing and raises no error.
  EXPECT_EQ(mark_read(db, std::vector<std::string>{a, "ntf_missing"}), 1);
  const auto first_read = row(a)->read_at;
  time->advance(1h);
  // Row a is already read and b is listed twice, yet b is one row, so the count is 1. An hour has
  // passed, so a second write to a would show in its read time.
  EXPECT_EQ(mark_read(db, std::vector<std::string>{a, b, b}), 1);
  EXPECT_EQ(row(a)->read_at, first_read);
  EXPECT_EQ(row(b)->read_at, "2026-03-01T10:00:00.000+00:00");
  EXPECT_EQ(unread_count(db), 1);
  EXPECT_EQ(mark_read(db, std::nullopt), 1);
  EXPECT_EQ(row(a)->read_at, first_read);
  EXPECT_TRUE(row(c)->read_at);
}

TEST_F(NotificationStore, ListsNewestFirstAndTiesByInsertionNewestFirst) {
  const auto a = put("update:a", "가");
  const auto b = put("update:b", "나");  // the same millisecond
  time->advance(1ms);
  const auto c = put("update:c", "다");
  // Overwriting keeps a row's place.
  put("update:a", "가가");
  std::vector<std::string> ids;
  for (const auto& item : listing(db)) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{c, b, a}));
  // The second argument caps how many rows are returned.
  EXPECT_EQ(listing(db, 2).size(), 2u);
}

TEST_F(NotificationStore, SourceKeysByPlainPrefixAndRemove) {
  put("notice:a-1", "가");
  put("notice:b", "나");
  put("notice_x", "다");  // "_" is no wildcard here
  put("update:1", "라");
  EXPECT_EQ(source_keys(db, "notice:"), (std::set<std::string>{"notice:a-1", "notice:b"}));
  // Returns whether a row was there to remove, so the repeated call gives false without failing.
  EXPECT_TRUE(remove(db, "notice:b"));
  EXPECT_FALSE(remove(db, "notice:b"));
  EXPECT_EQ(source_keys(db, "notice:"), (std::set<std::string>{"notice:a-1"}));
}

TEST_F(NotificationStore, AddingTheTwoHundredFirstUnreadRowDropsTheOldest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 201; ++i) {
    ids.push_back(put("update:" + std::to_string(i), "알림 " + std::to_string(i)));
    // Gives the rows distinct creation times, which makes clear which one is the oldest.
    time->advance(1s);
  }
  // The bound holds after every add, so the 201st already pushed the first out.
  EXPECT_EQ(listing(db).size(), 200u);
  EXPECT_FALSE(row(ids[0]));
  // The list was already full at 200, so this add pushes out the next oldest, ids[1], and ids[2]
  // becomes the first row kept.
  put("update:last", "마지막");
  EXPECT_EQ(unread_count(db), 200);
  EXPECT_FALSE(row(ids[1]));
  EXPECT_TRUE(row(ids[2]));
}

TEST_F(NotificationStore, PruneDeletesOnlyReadRowsOlderThanNinetyDays) {
  const auto old_read = put("update:old-read", "오래 읽음");
  const auto old_unread = put("update:old-unread", "오래 안 읽음");
  mark_read(db, std::vector<std::string>{old_read});
  time->advance(std::chrono::days{1});
  const auto recent_read = put("update:recent", "최근 읽음");
  mark_read(db, std::vector<std::string>{recent_read});

  // old_read was read on day 0 and the clock now stands at day 1. Pruning as of day 90 finds it
  // exactly 90 days old, which is not yet older. As of day 91 it goes, while recent_read, read on
  // day 1, is exactly 90 days old and stays. The unread row stays whatever its age.
  EXPECT_EQ(prune(db, time->now() + std::chrono::days{89}), 0);
  EXPECT_EQ(prune(db, time->now() + std::chrono::days{90}), 1);
  EXPECT_FALSE(row(old_read));
  EXPECT_TRUE(row(old_unread));
  EXPECT_TRUE(row(recent_read));
}

TEST_F(NotificationStore, AFailedWriteUndoesOnlyItselfInTheCallersTransaction) {
  // Refuses inserts into notifications while other tables stay writable, so a write by the caller
  // can be set beside a failed add.
  db.exec(
      "CREATE TEMP TRIGGER refuse_notification BEFORE INSERT ON notifications "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    db::Transaction tx(db);
    db.exec("INSERT INTO settings (key, value, updated_at) VALUES ('k', '1', 'now')");
    // The store lets the error reach the caller, but the transaction stays usable: the settings
    // row written before it is still committed.
    EXPECT_THROW(put("update:x", "가"), db::SqliteError);
    tx.commit();
  }
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM settings WHERE key = 'k'"), 1);
  EXPECT_EQ(listing(db).size(), 0u);
}

}  // namespace
}  // namespace vl::notifications::store
