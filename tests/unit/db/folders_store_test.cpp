/*
 * Tests how blog folders and their photo lists are stored, cleaned up and read back. Folders are
 * added through folders::insert, photos through folder_photos::replace, and posts with gate
 * results by direct SQL. Reads go through the repository, and raw queries beside them show whether
 * a value was changed when it was written or when it was read. That difference matters: headings
 * and titles are normalised on the way in, while damaged values and photo numbers in messages are
 * handled on the way out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/repo/folder_photos.hpp"
#include "db/repo/folders.hpp"
#include "migrated_db.hpp"

namespace vl::db::repo {
namespace {

class FolderStore : public ::testing::Test {
 protected:
  std::string add_folder(const std::string& fingerprint = "fp") {
    NewFolder f;
    f.keyword = "성수동 카페";
    f.photo_count = 2;
    f.fingerprint = fingerprint;
    return folders::insert(db, f);
  }
  void add_post_with_gates(const std::string& post_id,
                           const std::vector<std::pair<std::string, bool>>& gates) {
    // The columns these tests never look at get filler values. The post goes in before its gates,
    // which carry its id.
    db.exec(
        "INSERT INTO posts (id, topic, keywords, document_ids, post_type, created_at, updated_at) "
        "VALUES (?, 't', '[]', '[]', 'case', 'x', 'x')",
        {post_id});
    for (const auto& [gate, passed] : gates) {
      db.exec(
          "INSERT INTO post_gates (post_id, gate, passed, message, checked_at) VALUES (?, ?, ?, "
          "'', 'x')",
          {post_id, gate, passed});
    }
  }

  test::MigratedDb migrated;
  // Bound to the connection inside migrated, so the order of these two members matters.
  Db& db = migrated.db;
};

TEST_F(FolderStore, ReplacingThePhotoListKeepsPaidForAnalysisByName) {
  const std::string id = add_folder();
  folder_photos::replace(db, id, {{"a.jpg", 10, "t1"}, {"b.jpg", 20, "t2"}});
  PhotoAnalysis analysis;
  analysis.category = PhotoCategory::inside;
  analysis.confidence = 0.9;
  analysis.caption = "창가 자리";
  analysis.photo_group = "seats";
  analysis.is_best = true;
  folder_photos::set_analysis(db, id, "b.jpg", analysis);
  folder_photos::set_analysis(db, id, "a.jpg", analysis);

  // Drops a.jpg, adds c.jpg and gives b.jpg another size and time. Its analysis must survive all
  // the same, because the file name alone decides the match.
  folder_photos::replace(db, id, {{"c.jpg", 30, "t3"}, {"b.jpg", 21, "t4"}});
  const auto photos = folder_photos::list_all(db, id);
  ASSERT_EQ(photos.size(), 2u);
  struct Expect {
    const char* name;
    std::int64_t ordinal, bytes;
    bool analysed;
  };
  const Expect expected[] = {{"c.jpg", 0, 30, false}, {"b.jpg", 1, 21, true}};
  for (std::size_t i = 0; i < photos.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const auto& p = photos[i];
    EXPECT_EQ(p.file_name, expected[i].name);
    EXPECT_EQ(p.ordinal, expected[i].ordinal);
    EXPECT_EQ(p.bytes, expected[i].bytes);
    if (expected[i].analysed) {
      EXPECT_EQ(p.category, PhotoCategory::inside);
      EXPECT_EQ(p.confidence, 0.9);
      EXPECT_EQ(p.caption, "창가 자리");
      EXPECT_EQ(p.photo_group, "seats");
      EXPECT_EQ(p.is_best, true);
      // Never set in the test, yet an analysed photo stores a definite false. A photo without
      // analysis has no value in such fields, as is_best shows for c.jpg.
      EXPECT_EQ(p.unusable, false);
      EXPECT_EQ(p.media_title, std::nullopt);  // empty is stored as none
    } else {
      EXPECT_EQ(p.category, std::nullopt);
      EXPECT_EQ(p.caption, std::nullopt);
      EXPECT_EQ(p.is_best, std::nullopt);
    }
  }
  // b.jpg is not listed, so the kept analysis also spares it a second run.
  EXPECT_EQ(folder_photos::list_unanalyzed(db, id), std::vector<std::string>{"c.jpg"});
  // The analysis of a photo that left the list is gone with it.
  EXPECT_EQ(
      db.scalar<std::int64_t>("SELECT COUNT(*) FROM blog_folder_photos WHERE folder_id = ?", {id}),
      2);
}

TEST_F(FolderStore, InsertStoresNormalisedValuesAndReadsThemBack) {
  NewFolder f;
  f.keyword = "성수동 카페";
  f.fingerprint = "fp";
  // Entries are trimmed and blank ones dropped. The third holds an ideographic space, U+3000,
  // which counts as blank too.
  f.headings = {"  메뉴 ", "", " \u3000", "분위기"};
  f.reference_ids = {" ref_1 ", " "};
  f.place_id = "  1234 ";
  f.source = FolderSource::place;
  // Inner runs of white space, line breaks included, shrink to one space, so the title ends up on
  // a single line.
  f.title = "  성수동\n\n카페   후기 ";
  contract::SponsorInfo sponsor;
  sponsor.name = "브루어리";
  sponsor.benefits = {contract::SponsorBenefit::free};
  sponsor.title_prefix = true;
  f.sponsor = sponsor;
  const std::string id = folders::insert(db, f);
  // A prefix test: rfind limited to position 0 finds a match at the start or none.
  EXPECT_EQ(id.rfind("fld_", 0), 0u);

  const auto stored = db.query_one(
      "SELECT headings, reference_ids, place_id, source, title, sponsor, status FROM blog_folders "
      "WHERE id = ?",
      {id});
  EXPECT_EQ(stored->get<std::string>("headings"), R"(["메뉴","분위기"])");
  EXPECT_EQ(stored->get<std::string>("reference_ids"), R"(["ref_1"])");
  EXPECT_EQ(stored->get<std::string>("place_id"), "1234");
  EXPECT_EQ(stored->get<std::string>("source"), "place");
  EXPECT_EQ(stored->get<std::string>("title"), "성수동 카페 후기");
  // The stored JSON also spells out the fields left unset above, such as style and tag, with their
  // defaults.
  EXPECT_EQ(
      stored->get<std::string>("sponsor"),
      R"({"name":"브루어리","benefits":["free"],"detail":"","style":"a","titlePrefix":true,"tag":true})");
  EXPECT_EQ(stored->get<std::string>("status"), "detected");

  const auto row = folders::get_row(db, id);
  ASSERT_TRUE(row);
  // The test gives no directory or base name, and both read back as the folder's id.
  EXPECT_EQ(row->dir_name, id);
  EXPECT_EQ(row->base_name, id);
  EXPECT_EQ(row->headings, (std::vector<std::string>{"메뉴", "분위기"}));
  EXPECT_EQ(row->source, FolderSource::place);
  ASSERT_TRUE(row->sponsor);
  EXPECT_EQ(row->sponsor->name, "브루어리");
  EXPECT_TRUE(row->sponsor->title_prefix);
}

TEST_F(FolderStore, DamagedStoredValuesReadAsEmptyAndADamagedSponsorIsLogged) {
  const std::string id = add_folder();
  // Three kinds of damage: text that is not JSON, valid JSON of the wrong shape (an object where a
  // list belongs), and a sponsor whose name is a number. The NULL and the empty source must also
  // read without an error.
  db.exec(
      "UPDATE blog_folders SET headings = 'not json', reference_ids = '{\"a\":1}', sponsor = "
      "'{\"name\":5}', place_id = NULL, source = '' WHERE id = ?",
      {id});
  // Starts after the set-up, so it captures what reading the row logs.
  test::LogCapture logs;
  const auto row = folders::get_row(db, id);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->headings.empty());
  EXPECT_TRUE(row->reference_ids.empty());
  EXPECT_EQ(row->place_id, "");
  EXPECT_EQ(row->source, std::nullopt);
  EXPECT_EQ(row->sponsor, std::nullopt);
  const auto lost = logs.with_msg("협찬 정보를 읽지 못했다");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["level"], "error");
  EXPECT_EQ(lost[0]["folder_id"], id);
}

TEST_F(FolderStore, SummaryListsFailedGatesUsedPhotosAndSortedPhotoNumbers) {
  const std::string id = add_folder();
  // Three gates fail and one passes, inserted in an order that differs from the one expected
  // below.
  add_post_with_gates(
      "post_1", {{"facts", false}, {"length", true}, {"spelling", false}, {"disclosure", false}});
  folders::link_post(db, id, "post_1");
  folder_photos::replace(db, id, {{"a.jpg", 1, "t"}, {"b.jpg", 1, "t"}, {"c.jpg", 1, "t"}});
  // The reason is left empty; the last check shows that it reads back as a standard text.
  folder_photos::set_dropped(db, id, {{"b.jpg", ""}});
  folders::set_status(db, id, FolderStatus::review, "사진 (12·2·10·9번) 을 확인해 주세요.");

  const auto s = folders::get_summary(db, id);
  ASSERT_TRUE(s);
  // Of the three failed gates just facts counts as unverified, while all three block publishing.
  // The passed length gate appears in neither list.
  EXPECT_EQ(s->unverified, std::vector<GateId>{GateId::facts});
  EXPECT_EQ(s->public_blocked,
            (std::vector<GateId>{GateId::spelling, GateId::facts, GateId::disclosure}));
  EXPECT_EQ(s->used_photo_count, 2);
  // Sorted by value: ordering the same numbers as text would give 10, 12, 2, 9.
  EXPECT_EQ(s->error, "사진 (2·9·10·12번) 을 확인해 주세요.");
  // The stored message is not rewritten.
  EXPECT_EQ(db.scalar<std::string>("SELECT error FROM blog_folders WHERE id = ?", {id}),
            "사진 (12·2·10·9번) 을 확인해 주세요.");
  EXPECT_EQ(folder_photos::list_all(db, id)[1].dropped_reason, "뺐습니다");
}

TEST(PhotoNumbers, SortAscendingAsNumbersInEveryGroup) {
  struct Case {
    const char* stored;
    const char* read;
  };
  // Numbers are compared by value but written back untouched: 010 sorts as ten, after 9, and keeps
  // its zero. The twenty-one-digit case would overflow a 64-bit conversion. A comma as separator,
  // a missing 번 or a missing opening bracket means the text is not a group and stays as it is.
  const std::vector<Case> cases = {
      {"(2·6·10·9·12번)", "(2·6·9·10·12번)"},
      {"사진 (10·9번) 과 (3·1·2번) 확인", "사진 (9·10번) 과 (1·2·3번) 확인"},
      {"(100000000000000000000·2번)", "(2·100000000000000000000번)"},  // beyond 64 bits
      {"(010·9번)", "(9·010번)"},                                      // digits kept as written
      {"(7번)", "(7번)"},
      {"(3,1번) (3·1) 3·1번)", "(3,1번) (3·1) 3·1번)"},  // not groups
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(folders::sort_photo_numbers(c.stored), c.read);
  }
}

}  // namespace
}  // namespace vl::db::repo
