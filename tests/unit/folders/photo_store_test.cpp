#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "db/repo/folders.hpp"
#include "folders/photo_store.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::folders {
namespace {

namespace fs = std::filesystem;

// An intake killed half way leaves copies no folder row names; the next start takes them away,
// and nothing else of a store that may be a folder the owner keeps other things in.
TEST(StrandedCopies, OnlyFolderDirectoriesWithoutARowGo) {
  test::TempDir tmp("vl-stranded");
  db::Db conn = db::connect();
  {
    test::LogCapture quiet;
    db::migrate(conn);
  }
  const fs::path root = tmp / "blogs";
  PhotoStore store(root);
  const std::string kept = db::repo::folders::insert(conn, {});
  const std::string hidden = db::repo::folders::insert(conn, {});
  conn.exec("UPDATE blog_folders SET hidden_at = '2026-12-01T10:00:00.000+09:00' WHERE id = ?",
            {hidden});
  const std::string stranded = "fld_0123456789abcdef0123456789abcdef";
  const fs::path outside = tmp / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "own.jpg") << "owner's";
  for (const auto& dir :
       {kept, hidden, stranded, std::string("fld_not_an_id"), std::string("카페 사진"),
        std::string("FLD_0123456789ABCDEF0123456789ABCDEF")}) {
    fs::create_directories(root / dir);
    std::ofstream(root / dir / "a.jpg") << "photo";
  }
  // Named like an id but a link or a file: the owner's, never ours.
  fs::create_directory_symlink(outside, root / "fld_11111111111111111111111111111111");
  std::ofstream(root / "fld_22222222222222222222222222222222") << "a file";

  test::LogCapture logs;
  EXPECT_EQ(remove_stranded_copies(conn, store), std::vector<std::string>{stranded});
  EXPECT_FALSE(fs::exists(root / stranded));
  for (const char* left :
       {"fld_not_an_id", "카페 사진", "FLD_0123456789ABCDEF0123456789ABCDEF",
        "fld_11111111111111111111111111111111", "fld_22222222222222222222222222222222"}) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / left))) << left;
  }
  EXPECT_TRUE(fs::exists(root / kept / "a.jpg"));
  EXPECT_TRUE(fs::exists(root / hidden / "a.jpg"));
  EXPECT_TRUE(fs::exists(outside / "own.jpg"));
  const auto lines = logs.with_msg("행 없이 남은 사진 복사본을 지웠다");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["folderId"], stranded);
  EXPECT_EQ(lines[0]["entries"], 2);  // the directory and its photo

  EXPECT_TRUE(remove_stranded_copies(conn, store).empty());
}

}  // namespace
}  // namespace vl::folders
