/*
 * Checks the path from a folder's search query to a stored place snapshot. The collection cases
 * give collect a fake reader whose pages are keyed by URL, then check which pages it visited and
 * what it made of them. The store cases use a migrated database to check saving, the single
 * reading of the folder row, and the update of the own place setting. That update reads the
 * setting, then the page, then the setting again, so edits made in between are respected.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "../db/migrated_db.hpp"
#include "core/config.hpp"
#include "crawl/collect.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/place_snapshots.hpp"
#include "db/repo/settings.hpp"
#include "fake_reader.hpp"
#include "place_pack.hpp"
#include "publish/browser_session.hpp"
#include "support/engine_error.hpp"

namespace vl::crawl {
namespace {

using nlohmann::json;

// Page state for a place with four facts, the number the first case expects in filled_fields.
json named_state(const std::string& id) {
  json s = json::object();
  s["PlaceDetailBase:" + id] = {{"name", "스시하루"},
                                {"roadAddress", "서울 강남구 테헤란로 1"},
                                {"category", "일식당"},
                                {"phone", "02-123-4567"}};
  return s;
}

TEST(PlaceCollect, TheSecondHomeTemplateAndItsReviewPageWhenTheFirstHasNoName) {
  test::FakePlaceReader reader;
  // A null name counts as no name, so the page is given up and the next template is tried.
  reader.pages["https://place.test/restaurant/1234567/home"].state =
      json::parse(R"({"PlaceDetailBase:1234567": {"name": null}})");
  reader.pages["https://place.test/place/1234567/home"].state = named_state("1234567");
  reader.pages["https://place.test/place/1234567/review/visitor"].reviews = {"맛있어요 분위기",
                                                                             "정말 맛있어요"};
  // The id is trimmed before it goes into a URL.
  const auto s = collect(reader, test::shipped_place_pack(), test::test_origins(), "fld_1",
                         "강남 초밥", " 1234567 ");
  // The review page follows the template that worked, so the restaurant review page is not
  // visited.
  EXPECT_EQ(reader.visited,
            (std::vector<std::string>{"https://place.test/restaurant/1234567/home",
                                      "https://place.test/place/1234567/home",
                                      "https://place.test/place/1234567/review/visitor"}));
  EXPECT_EQ(s.source_url, "https://place.test/place/1234567/home");
  EXPECT_EQ(place_id_of(s.source_url), "1234567");
  EXPECT_EQ(s.place_name, "스시하루");
  EXPECT_EQ(s.filled_fields, 4);
  // 맛있어요 occurs in both reviews, while 분위기 and 정말 occur in one each and are left out.
  EXPECT_EQ(s.review_keywords, (std::vector<std::string>{"맛있어요"}));
  EXPECT_EQ(s.folder_id, "fld_1");
  EXPECT_EQ(s.query, "강남 초밥");
  EXPECT_TRUE(grounded(s));
}

TEST(PlaceCollect, WithoutAChosenIdTheFirstSearchResultIsRead) {
  test::FakePlaceReader reader;
  // The key must match the URL that collect builds: the query in UTF-8, percent-encoded, with the
  // space as %20.
  auto& search =
      reader.pages["https://place.test/place/list?query=%EA%B0%95%EB%82%A8%20%EC%B4%88%EB%B0%A5"];
  search.links_at = 7000;
  // Only the id is taken from the link. The home URL is built afresh, so the entry parameter does
  // not reach source_url.
  search.first_href = "/restaurant/7654321/home?entry=pll";
  reader.pages["https://place.test/restaurant/7654321/home"].state = named_state("7654321");
  const auto s =
      collect(reader, test::shipped_place_pack(), test::test_origins(), "fld_1", "강남 초밥");
  EXPECT_EQ(s.place_name, "스시하루");
  EXPECT_EQ(s.source_url, "https://place.test/restaurant/7654321/home");
  // No review texts: no keywords, not an error.
  EXPECT_TRUE(s.review_keywords.empty());
}

TEST(PlaceCollect, NoResultGivesAnEmptySnapshot) {
  test::FakePlaceReader reader;
  const auto s =
      collect(reader, test::shipped_place_pack(), test::test_origins(), "fld_1", "없는 가게");
  // The one visit is the search itself; without an id there is no home page to open. The snapshot
  // still carries its source and time, so it records that a search was made.
  EXPECT_EQ(reader.visited.size(), 1u);
  EXPECT_TRUE(s.place_name.empty());
  EXPECT_TRUE(s.source_url.empty());
  EXPECT_EQ(s.source, db::PlaceSource::naver_place);
  EXPECT_FALSE(s.collected_at.empty());
  EXPECT_EQ(s.filled_fields, 0);
}

TEST(PlaceCollect, ReviewTextsAreCappedAtForty) {
  test::FakePlaceReader reader;
  reader.pages["https://place.test/restaurant/1234567/home"].state = named_state("1234567");
  reader.pages["https://place.test/restaurant/1234567/review/visitor"].reviews =
      std::vector<std::string>(60, "맛있어요");
  collect(reader, test::shipped_place_pack(), test::test_origins(), "fld_1", "q", "1234567");
  // The count is of reads, not of kept texts: the collection stops asking after 40 of the 60
  // reviews instead of reading them all and trimming.
  EXPECT_EQ(reader.review_reads, 40);
}

class PlaceStore : public ::testing::Test {
 protected:
  // The surplus spaces in the keyword are deliberate input: query_for must return "강남 초밥" with
  // them trimmed and collapsed.
  std::string add_folder() {
    db::repo::NewFolder f;
    f.keyword = "  강남   초밥 ";
    f.place_id = "1234567";
    return db::repo::folders::insert(db, f);
  }
  test::MigratedDb migrated;
  // A short name for the member above, which must be declared first because the reference is bound
  // to it.
  db::Db& db = migrated.db;
};

TEST_F(PlaceStore, SavesAndReplacesOneSnapshotPerFolder) {
  const std::string id = add_folder();
  EXPECT_EQ(query_for(db, id), "강남 초밥");
  EXPECT_EQ(test::engine_error([&] { query_for(db, "fld_missing"); }).code, "folders.not_found");
  EXPECT_FALSE(db::repo::place_snapshots::get(db, id));

  contract::PlaceSnapshot s;
  s.folder_id = id;
  s.query = "강남 초밥";
  s.place_name = "스시하루";
  s.directions = "3번 출구";
  // Only the latitude is set, so the missing longitude shows that an absent number comes back
  // absent and not as 0.
  s.latitude = 37.5;
  s.menus = {{"모둠초밥", "25,000원"}};
  s.business_hours = {{"화", "11:00 - 22:00"}};
  s.review_keywords = {"맛있어요"};
  s.rating = 4.5;
  s.review_count = 12;
  s.filled_fields = 3;
  db::repo::place_snapshots::save(db, s);
  auto got = db::repo::place_snapshots::get(db, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->place_name, "스시하루");
  EXPECT_EQ(got->directions, "");  // not stored
  EXPECT_EQ(got->latitude, 37.5);
  EXPECT_FALSE(got->longitude);
  ASSERT_EQ(got->menus.size(), 1u);
  EXPECT_EQ(got->menus[0].price, "25,000원");
  EXPECT_EQ(got->business_hours[0].hours, "11:00 - 22:00");
  EXPECT_EQ(got->review_keywords, s.review_keywords);
  EXPECT_EQ(got->rating, 4.5);
  EXPECT_EQ(got->review_count, 12);
  EXPECT_EQ(got->filled_fields, 3);
  // The test sets no collection time, yet the stored row has one.
  EXPECT_FALSE(got->collected_at.empty());
  // Lists are kept as JSON text in a column, so the key names here are part of the stored format.
  EXPECT_EQ(db.scalar<std::string>("SELECT menus FROM place_snapshots"),
            R"([{"name":"모둠초밥","price":"25,000원"}])");

  // A second save replaces the whole row. Emptied values overwrite the old ones instead of leaving
  // them in place, and the count stays at 1.
  s.place_name = "";
  s.menus.clear();
  db::repo::place_snapshots::save(db, s);
  got = db::repo::place_snapshots::get(db, id);
  EXPECT_EQ(got->place_name, "");
  EXPECT_TRUE(got->menus.empty());
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT COUNT(*) FROM place_snapshots"), 1);
}

TEST_F(PlaceStore, TheCollectionWorksFromOneReadingOfTheFolder) {
  const std::string id = add_folder();
  // Another connection removes the folder the moment its row has first been read: a second
  // reading would find nothing.
  struct Remover {
    // The delete needs its own connection for a second reason: its text also contains "FROM
    // blog_folders WHERE id". Run on the traced connection it would match the filter below and be
    // counted as a reading.
    db::Db other;
    std::string id;
    int reads = 0;
  } remover{db::connect(db.path()), id};
  // The profile event comes when a statement finishes, so the row has been read before it is
  // removed. For this event the third argument is the prepared statement.
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_PROFILE,
      [](unsigned, void* ctx, void* stmt, void*) {
        auto* r = static_cast<Remover*>(ctx);
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        // The counter moves only when the text matches, because && stops early. Each reading is
        // counted, but only the first one deletes.
        if (sql && std::strstr(sql, "FROM blog_folders WHERE id") && r->reads++ == 0) {
          r->other.exec("DELETE FROM blog_folders WHERE id = ?", {r->id});
        }
        return 0;
      },
      &remover);
  // No pack to load, so the collection stops before any browser is needed.
  const Settings saved = process_settings();
  Settings s = saved;
  s.selectors_dir = migrated.dir / "no-packs";
  s.data_dir = migrated.dir / "data";
  install_settings(s);
  publish::BrowserSession session{publish::BrowserSessionOptions{}};
  const auto e = test::engine_error([&] { collect_for_folder(db, session, id); });
  // The trace holds a pointer to the local remover and has to be taken off before that goes out of
  // scope.
  sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
  install_settings(saved);
  EXPECT_EQ(remover.reads, 1);
  // The missing pack is reported and not a missing folder, so the work went on from the row
  // already in hand.
  EXPECT_EQ(e.code, "publish.selectors_missing");
  EXPECT_FALSE(session.running());
}

TEST_F(PlaceStore, LocatingTheOwnPlaceKeepsStoredValuesWhereNothingWasRead) {
  // With no place stored, the error must come before any page is read; a call to this reader fails
  // the test.
  const auto no_read = [](std::string_view) -> PlaceFacts {
    ADD_FAILURE() << "nothing to read";
    return {};
  };
  auto e = test::engine_error([&] { locate_my_place(db, no_read); });
  EXPECT_EQ(e.code, "settings.my_place_missing");
  EXPECT_EQ(e.status_code, 404);

  db::repo::settings::set_value(
      db, "content.myPlace",
      {{"placeId", "1234567"}, {"name", "스시하루"}, {"address", "옛 주소"}, {"phone", "02-1"}});
  // A name and a latitude without a longitude are not a usable position. This fails with 502, as a
  // fault of the page, where the missing setting above gave 404.
  e = test::engine_error([&] {
    locate_my_place(db, [](std::string_view) {
      PlaceFacts f;
      f.name = "스시하루";
      f.latitude = 37.5;
      return f;
    });
  });
  EXPECT_EQ(e.code, "settings.my_place_unreadable");
  EXPECT_EQ(e.status_code, 502);

  std::string asked;
  // The facts leave out the phone, so the stored 02-1 survives, while the address that was read
  // replaces the old one.
  const auto got = locate_my_place(db, [&](std::string_view id) {
    asked = std::string(id);
    PlaceFacts f;
    f.name = "스시하루";
    f.latitude = 37.5;
    f.longitude = 127.0;
    f.address = "새 주소";
    return f;
  });
  EXPECT_EQ(asked, "1234567");
  const auto stored = db::repo::settings::get_value(db, "content.myPlace");
  EXPECT_EQ(stored, got);
  EXPECT_EQ(stored["latitude"], 37.5);
  EXPECT_EQ(stored["longitude"], 127.0);
  EXPECT_EQ(stored["address"], "새 주소");
  EXPECT_EQ(stored["phone"], "02-1");

  // Edits made while the page was read stay: a new booking link is kept, another place is not
  // given this one's position.
  const auto reading_while = [&](const contract::Json& edit) {
    // The edit is captured by value so that the returned reader does not depend on the argument's
    // lifetime. It is written inside the read, which places it between the first look at the
    // setting and the final write.
    return [&, edit](std::string_view) {
      db::repo::settings::set_value(db, "content.myPlace", edit);
      PlaceFacts f;
      f.name = "스시하루";
      f.latitude = 35.0;
      f.longitude = 129.0;
      return f;
    };
  };
  locate_my_place(db, reading_while({{"placeId", "1234567"},
                                     {"name", "스시하루"},
                                     {"bookingUrl", "https://booking.example/1"}}));
  EXPECT_EQ(db::repo::settings::get_value(db, "content.myPlace")["bookingUrl"],
            "https://booking.example/1");
  // The new position is merged into the edited setting, not into the copy taken before the read.
  EXPECT_EQ(db::repo::settings::get_value(db, "content.myPlace")["latitude"], 35.0);
  const contract::Json other = {{"placeId", "7654321"}, {"name", "다른 가게"}};
  e = test::engine_error([&] { locate_my_place(db, reading_while(other)); });
  EXPECT_EQ(e.code, "settings.my_place_missing");
  // The place id changed during the read, so the position is discarded and the new setting stays
  // exactly as it was written.
  EXPECT_EQ(db::repo::settings::get_value(db, "content.myPlace"), other);
}

}  // namespace
}  // namespace vl::crawl
