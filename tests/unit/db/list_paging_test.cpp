/*
 * Verifies paged reading of the folder and post lists. The first test covers the arithmetic of
 * paging::window, which picks the end of the list from which a page is reached with fewer skipped
 * rows. The fixture then seeds folders and posts with mixed statuses, links, hidden flags and tied
 * dates, and compares pages with the result of a plain, fully sorted query. That comparison is
 * repeated after each group of writes, so a kept total or an order that drifts shows up right
 * after the write that caused it.
 */
#include "db/repo/list_paging.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/repo/folders.hpp"
#include "db/repo/posts.hpp"
#include "migrated_db.hpp"

namespace vl::db::repo::list_paging_test {
namespace {

TEST(PageWindow, ReadsFromTheNearerEnd) {
  struct Case {
    std::int64_t total, limit, offset;
    paging::Window want;
  };
  // Counted from the oldest row, a page skips total - offset - rows. At offset 46 that is 100 - 46
  // - 10 = 44, fewer than 46, so the page is read from the old end; at 45 both ways skip 45 and
  // the newest end wins. With limit 50 at offset 80 just 20 rows remain, so the limit shrinks to
  // 20 and the skip is 100 - 80 - 20 = 0.
  const Case cases[] = {
      {100, 10, 0, {10, 0, false}},    // first page
      {100, 10, 90, {10, 0, true}},    // last page: the ten oldest
      {100, 10, 45, {10, 45, false}},  // the middle reads from the newest
      {100, 10, 46, {10, 44, true}},
      {100, 50, 80, {20, 0, true}},   // a short last page
      {100, 10, 100, {0, 0, false}},  // past the end: nothing to read
      {100, 10, 1'000'000'000'000, {0, 0, false}},
      {0, 50, 0, {0, 0, false}},
      {5, 200, 0, {5, 0, false}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::Message() << tc.total << " " << tc.limit << " " << tc.offset);
    const auto w = paging::window(tc.total, tc.limit, tc.offset);
    EXPECT_EQ(w.limit, tc.want.limit);
    EXPECT_EQ(w.offset, tc.want.offset);
    EXPECT_EQ(w.from_oldest, tc.want.from_oldest);
  }
}

// Every page of both lists against the lists read the plain way (a full sort of the table), and
// the kept totals against counts, after each kind of write that moves a row in or out of a list.
class ListPaging : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* folder_statuses[] = {"ready", "review", "published", "failed"};
    const char* post_statuses[] = {"needs_review", "approved", "published"};
    // The cycles of 4, 3, 5 and 7 below have no common factor, so statuses, missing links and
    // hidden folders meet in many combinations.
    for (int i = 0; i < 41; ++i) {
      NewFolder f;
      f.keyword = "폴더 " + std::to_string(i);
      f.fingerprint = "fp" + std::to_string(i);
      const auto folder = folders::insert(db, f);
      contract::CreatePostRequest in;
      in.topic = "글 " + std::to_string(i);
      const auto post = posts::create(db, in).post_id;
      if (i % 5 != 4) folders::link_post(db, folder, post);  // some posts have no folder
      // Days with several folders, so ties fall to the id.
      const std::string day = "2026-01-" + std::string(i / 3 < 9 ? "0" : "") +
                              std::to_string(i / 3 + 1) + "T09:00:00.000+00:00";
      // Plain SQL sets the status and the date, which puts up to three rows on the same timestamp.
      // The day runs from 01 for i = 0 to 14 for i = 40, zero-padded so that text order is date
      // order.
      db.exec("UPDATE blog_folders SET status = ?, first_seen_at = ? WHERE id = ?",
              {folder_statuses[i % 4], day, folder});
      db.exec("UPDATE posts SET status = ?, created_at = ? WHERE id = ?",
              {post_statuses[i % 3], day, post});
      // Hides folders 3, 10, 17, 24, 31 and 38. Number 24 has no post linked, so post 24 stays
      // listed although its folder is hidden.
      if (i % 7 == 3) folders::hide(db, folder);
      folder_ids.push_back(folder);
      post_ids.push_back(post);
    }
  }

  std::vector<std::string> plain_folders(const std::optional<std::string>& status) {
    std::vector<std::string> out;
    // The status is bound twice: when it is nullopt the first test is true and the filter is off.
    for (const Row& r : db.query(
             "SELECT id FROM blog_folders WHERE hidden_at IS NULL AND (? IS NULL OR status = ?) "
             "ORDER BY first_seen_at DESC, id DESC",
             {status, status})) {
      out.push_back(r.get<std::string>("id"));
    }
    return out;
  }
  std::vector<std::string> plain_posts(const std::optional<std::string>& status) {
    std::vector<std::string> out;
    // A post drops out when a hidden folder points to it; a post without a folder stays in.
    for (const Row& r : db.query(
             "SELECT id FROM posts p WHERE NOT EXISTS (SELECT 1 FROM blog_folders f WHERE "
             "f.post_id = p.id AND f.hidden_at IS NOT NULL) AND (? IS NULL OR status = ?) ORDER "
             "BY created_at DESC, id DESC",
             {status, status})) {
      out.push_back(r.get<std::string>("id"));
    }
    return out;
  }

  template <class Page, class Id>
  void expect_pages(const std::vector<std::string>& want, Page page_at, Id id_of) {
    const auto total = static_cast<std::int64_t>(want.size());
    // A limit of 1 puts each row on a page of its own, 7 makes pages end unevenly, and 50 is more
    // than the 41 seeded rows.
    for (const std::int64_t limit : {1, 7, 50}) {
      // Runs one past the total, so that the empty pages at and behind the end are checked, along
      // with the total they report.
      for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
        SCOPED_TRACE(testing::Message() << "limit " << limit << " offset " << offset);
        const auto page = page_at(limit, offset);
        EXPECT_EQ(page.total, total);
        std::vector<std::string> got;
        for (const auto& item : page.items) got.push_back(id_of(item));
        // Both ends are clamped to the list. With the 35 folders shown after seeding, limit 7 at
        // offset 30 expects rows 30 to 34, and offset 36 expects none.
        const auto from = std::min<std::size_t>(offset, want.size());
        const auto to = std::min<std::size_t>(offset + limit, want.size());
        EXPECT_EQ(got, std::vector<std::string>(want.begin() + from, want.begin() + to));
      }
    }
  }

  void expect_both_lists() {
    // No folder is seeded as working, so that filter first checks an empty list. The queued filter
    // below does the same for posts.
    const std::optional<std::string> folder_filters[] = {std::nullopt, "ready", "review",
                                                         "published", "working"};
    for (const auto& status : folder_filters) {
      SCOPED_TRACE("folders " + status.value_or("(all)"));
      std::optional<FolderStatus> s;
      if (status) s = from_text<FolderStatus>(*status);
      expect_pages(
          plain_folders(status),
          [&](std::int64_t limit, std::int64_t offset) {
            return folders::list_page(db, s, limit, offset);
          },
          [](const contract::FolderSummary& f) { return f.folder_id; });
    }
    const std::optional<std::string> post_filters[] = {std::nullopt, "needs_review", "approved",
                                                       "queued"};
    for (const auto& status : post_filters) {
      SCOPED_TRACE("posts " + status.value_or("(all)"));
      std::optional<PostStatus> s;
      if (status) s = from_text<PostStatus>(*status);
      expect_pages(
          plain_posts(status),
          [&](std::int64_t limit, std::int64_t offset) {
            return posts::list_page(db, s, limit, offset);
          },
          [](const contract::PostSummary& p) { return p.post_id; });
    }
  }

  test::MigratedDb migrated;
  Db& db = migrated.db;
  std::vector<std::string> folder_ids;
  std::vector<std::string> post_ids;
};

TEST_F(ListPaging, EveryPageMatchesTheFullSortAfterEveryKindOfWrite) {
  {
    SCOPED_TRACE("as seeded");
    expect_both_lists();
  }
  {
    SCOPED_TRACE("status changes");
    // Folder 0 is seeded as ready, so it leaves that list and becomes the first row of the working
    // list. Both totals have to change.
    folders::set_status(db, folder_ids[0], FolderStatus::working);
    posts::set_status(db, post_ids[1], PostStatus::approved);  // needs_review → approved
    expect_both_lists();
  }
  {
    SCOPED_TRACE("a folder hidden takes its post out");
    ASSERT_TRUE(folders::hide(db, folder_ids[2]));
    expect_both_lists();
  }
  {
    SCOPED_TRACE("a post linked to a hidden folder, then moved to a shown one");
    // Post 4 was seeded without a folder and is listed until this link ties it to a hidden one.
    folders::link_post(db, folder_ids[3], post_ids[4]);  // folder 3 is hidden
    expect_both_lists();
    // Clearing the link brings post 4 back into the list although its own row is not touched.
    db.exec("UPDATE blog_folders SET post_id = NULL WHERE id = ?", {folder_ids[3]});
    expect_both_lists();
  }
  {
    SCOPED_TRACE("rows deleted and added");
    // Folder 10 is hidden and linked to post 10, so deleting it makes that post visible again.
    // These deletes go around the repository functions, so the totals have to follow plain SQL
    // writes as well.
    db.exec("DELETE FROM blog_folders WHERE id = ?", {folder_ids[10]});
    db.exec("DELETE FROM posts WHERE id = ?", {post_ids[11]});
    contract::CreatePostRequest in;
    in.topic = "새 글";
    // The new post has no folder and must appear in the list and its total at once.
    posts::create(db, in);
    expect_both_lists();
  }
}

}  // namespace
}  // namespace vl::db::repo::list_paging_test
