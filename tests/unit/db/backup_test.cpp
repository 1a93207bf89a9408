/*
 * Exercises before_migration, which copies a SQLite database aside before pending schema versions
 * run and returns the path of the copy, or nullopt when it made none. The fixture gives the tests
 * a temporary folder with one database path in it; make_database adds a marker row, and markers
 * reads the rows back from a copy to show which state it caught. Folder listings and captured log
 * lines then show which old copies were removed and how failures were reported.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/backup.hpp"
#include "db/connection.hpp"
#include "log_capture.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace vl::db {
namespace {

namespace fs = std::filesystem;

class DbBackup : public ::testing::Test {
 protected:
  // Directory iteration has no defined order, so the names are sorted to compare equal to literal
  // lists, which must be written in sorted order too.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      out.push_back(platform::path_to_utf8(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  void make_database(const std::string& marker) {
    // The connection closes on return, which folds the write-ahead log into the main file, so no
    // side file turns up in files().
    Db db = connect(db_path);
    db.exec("CREATE TABLE IF NOT EXISTS marker (v TEXT)");
    db.exec("INSERT INTO marker VALUES (?)", {marker});
  }
  static std::vector<std::string> markers(const fs::path& file) {
    Db db = connect(file);
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT v FROM marker ORDER BY rowid"))
      out.push_back(r.get<std::string>(0));
    return out;
  }

  // Must stay above db_path, whose initialiser uses it.
  test::TempDir tmp{"vl-backup"};
  fs::path db_path = tmp / "vellora.sqlite3";
};

using Names = std::vector<std::string>;

TEST_F(DbBackup, NoCopyWithoutPendingVersionsOrData) {
  EXPECT_EQ(before_migration(db_path, {18}), std::nullopt);  // no file
  tmp.write("vellora.sqlite3", "");
  EXPECT_EQ(before_migration(db_path, {18}), std::nullopt);  // empty file
  fs::remove(db_path);
  make_database("a");
  EXPECT_EQ(before_migration(db_path, {}), std::nullopt);
  EXPECT_EQ(files(), (Names{"vellora.sqlite3"}));
}

TEST_F(DbBackup, CopyHoldsWritesStillInTheWriteAheadLog) {
  test::LogCapture logs;
  Db writer = connect(db_path);
  writer.exec("CREATE TABLE marker (v TEXT)");
  writer.exec("INSERT INTO marker VALUES (?)", {"only in the log"});
  // The writer stays open so that its rows are still in the log; copying just the main file would
  // miss them.
  ASSERT_GT(fs::file_size(tmp / "vellora.sqlite3-wal"), 0u);

  const auto copy = before_migration(db_path, {17, 18});
  ASSERT_TRUE(copy);
  // Versions 17 and 18 are pending, and the one copy carries the higher number.
  EXPECT_EQ(*copy, tmp / "vellora.pre-0018.bak");
  EXPECT_EQ(markers(*copy), Names{"only in the log"});
  const auto lines = logs.with_msg("마이그레이션 전 사본");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["path"], platform::path_to_utf8(*copy));
}

TEST_F(DbBackup, ExistingFileOfTheSameNameIsReplaced) {
  make_database("current");
  tmp.write("vellora.pre-0018.bak", "not a database");
  const auto copy = before_migration(db_path, {18});
  ASSERT_TRUE(copy);
  EXPECT_EQ(markers(*copy), Names{"current"});
}

TEST_F(DbBackup, OnlyTheTwoNewestCopiesRemain) {
  // These three names come close to the pattern but differ in stem, number or ending, so the
  // clean-up must leave them.
  tmp.write("other.pre-0001.bak", "x");
  tmp.write("vellora.pre-old.bak", "x");
  tmp.write("vellora.pre-0001.bak.keep", "x");
  for (int version : {18, 19, 20}) {
    make_database("before " + std::to_string(version));
    ASSERT_TRUE(before_migration(db_path, {version}));
  }
  EXPECT_EQ(files(),
            (Names{"other.pre-0001.bak", "vellora.pre-0001.bak.keep", "vellora.pre-0019.bak",
                   "vellora.pre-0020.bak", "vellora.pre-old.bak", "vellora.sqlite3"}));
  EXPECT_EQ(markers(tmp / "vellora.pre-0020.bak"), (Names{"before 18", "before 19", "before 20"}));
}

TEST_F(DbBackup, FailedCopyIsOnlyAWarning) {
  test::LogCapture logs;
  // Not empty, so it gets past the empty-file check, but it is no database and the copy fails. The
  // listing below shows that no partial copy stays behind.
  tmp.write("vellora.sqlite3", std::string(4096, 'x'));
  EXPECT_EQ(before_migration(db_path, {18}), std::nullopt);
  EXPECT_EQ(files(), (Names{"vellora.sqlite3"}));
  const auto lines = logs.with_msg("마이그레이션 전 사본을 만들지 못했다");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["target"], platform::path_to_utf8(tmp / "vellora.pre-0018.bak"));
  EXPECT_EQ(lines[0]["error"], "vl::db::SqliteError");
}

TEST_F(DbBackup, CopyThatCannotBeDeletedIsLeftWithAWarning) {
  test::LogCapture logs;
  tmp.write("vellora.pre-0001.bak/inside", "x");  // a folder: remove() refuses it
  make_database("a");
  tmp.write("vellora.pre-0016.bak", "x");
  tmp.write("vellora.pre-0017.bak", "x");
  const auto copy = before_migration(db_path, {18});
  ASSERT_TRUE(copy);
  // The folder that cannot be removed costs neither the new copy nor the deletion of 0016.
  EXPECT_EQ(files(), (Names{"vellora.pre-0001.bak", "vellora.pre-0017.bak", "vellora.pre-0018.bak",
                            "vellora.sqlite3"}));
  const auto lines = logs.with_msg("옛 사본을 지우지 못했다");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["path"], platform::path_to_utf8(tmp / "vellora.pre-0001.bak"));
  EXPECT_TRUE(lines[0].contains("error"));
}

}  // namespace
}  // namespace vl::db
