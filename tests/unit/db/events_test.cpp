/*
 * Checks the append-only style use of the events table: append stores one event and returns its
 * id, and list_since reads events of one entity type beyond a given id, oldest first. The tests
 * run against a migrated database and look at the rows both through the repository and with plain
 * SQL. Ids double as read cursors, so several tests depend on them growing with each append.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/repo/events.hpp"
#include "migrated_db.hpp"
#include "support/manual_clock.hpp"

namespace vl::db::repo {
namespace {

using Ids = std::vector<std::int64_t>;

// Keeps the order of the records, so comparing the result checks sorting as well as membership.
Ids ids(const std::vector<EventRecord>& records) {
  Ids out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

class EventLog : public ::testing::Test {
 protected:
  test::MigratedDb migrated;
  // Refers into migrated, which must therefore be declared first.
  Db& db = migrated.db;
};

TEST_F(EventLog, StoresAnEventAndReadsItBack) {
  // The replaced clock must be alive during append, since created_at is taken from it.
  test::ScopedClock clock(
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:30:00Z")));
  const auto id =
      events::append(db, EventEntity::folder, "photos_classified", "fld_1", EventLevel::warn,
                     "사진 3장 분류", {{"status", "working"}, {"percent", 40}});
  const auto records = events::list_since(db, EventEntity::folder, "fld_1");
  ASSERT_EQ(records.size(), 1u);
  const EventRecord& r = records[0];
  EXPECT_EQ(r.id, id);
  EXPECT_EQ(r.entity_type, EventEntity::folder);
  EXPECT_EQ(r.entity_id, "fld_1");
  EXPECT_EQ(r.type, "photos_classified");
  EXPECT_EQ(r.level, EventLevel::warn);
  EXPECT_EQ(r.message, "사진 3장 분류");
  // The keys come back in the order given; sorted keys would put percent before status.
  EXPECT_EQ(r.payload.dump(), R"({"status":"working","percent":40})");
  EXPECT_EQ(r.created_at, "2026-03-01T09:30:00.000+00:00");
  EXPECT_EQ(db.scalar<std::string>("SELECT level || ' ' || payload FROM events"),
            R"(warn {"status":"working","percent":40})");
}

TEST_F(EventLog, OptionalPartsTakeTheirDefaults) {
  events::append(db, EventEntity::engine, "started");
  // Spells out the absent parts, with a null payload, and must store the same values as the short
  // call above.
  events::append(db, EventEntity::engine, "stopped", std::nullopt, EventLevel::info, std::nullopt,
                 nullptr);
  for (const auto& row : db.query("SELECT entity_id, level, message, payload FROM events")) {
    EXPECT_TRUE(row.is_null("entity_id"));
    EXPECT_EQ(row.get<std::string>("level"), "info");
    EXPECT_TRUE(row.is_null("message"));
    EXPECT_EQ(row.get<std::string>("payload"), "{}");
  }
}

TEST_F(EventLog, PayloadThatIsNotAnObjectIsRefused) {
  EXPECT_THROW(events::append(db, EventEntity::post, "x", "pos_1", EventLevel::info, std::nullopt,
                              Json::array({1})),
               std::invalid_argument);
  // The refusal comes before the insert, so no row is left.
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM events"), 0);
}

TEST_F(EventLog, ListSinceFollowsTheCursorForOneEntityOrAll) {
  const auto a1 = events::append(db, EventEntity::folder, "created", "fld_a");
  const auto b1 = events::append(db, EventEntity::folder, "created", "fld_b");
  // Shares the id fld_a with the folder events but has another entity type, so a filter on the id
  // alone would wrongly return it.
  const auto p1 = events::append(db, EventEntity::post, "created", "fld_a");
  const auto a2 = events::append(db, EventEntity::folder, "working", "fld_a");
  ASSERT_LT(a1, b1);
  ASSERT_LT(b1, p1);
  ASSERT_LT(p1, a2);

  struct Case {
    const char* label;
    std::optional<std::string> entity_id;
    std::int64_t after;
    int limit;
    Ids expected;
  };
  // The cursor is exclusive: reading fld_a after a1 gives just a2. A limit of 0 returns no events
  // and does not mean unlimited.
  const Case cases[] = {
      {"one entity from the start", "fld_a", 0, 200, {a1, a2}},
      {"one entity after its first event", "fld_a", a1, 200, {a2}},
      {"every entity of the type", std::nullopt, 0, 200, {a1, b1, a2}},
      {"every entity after a cursor", std::nullopt, a1, 200, {b1, a2}},
      {"limited", std::nullopt, 0, 2, {a1, b1}},
      {"no limit means nothing", std::nullopt, 0, 0, {}},
      {"after the newest", std::nullopt, a2, 200, {}},
      {"unknown entity", "fld_x", 0, 200, {}},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(ids(events::list_since(db, EventEntity::folder, tc.entity_id, tc.after, tc.limit)),
              tc.expected)
        << tc.label;
  }
}

TEST_F(EventLog, IdsGrowPastADeletedNewestEvent) {
  events::append(db, EventEntity::engine, "a");
  const auto newest = events::append(db, EventEntity::engine, "b");
  // A plain SQLite rowid is the highest existing one plus 1, so the next event could take over the
  // deleted id. A reader whose cursor already stood there would then miss that event.
  db.exec("DELETE FROM events WHERE id = ?", {newest});
  EXPECT_GT(events::append(db, EventEntity::engine, "c"), newest);
}

}  // namespace
}  // namespace vl::db::repo
