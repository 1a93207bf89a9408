/*
 * Checks what happens to a database file when the program starts: it is opened with the usual
 * settings, or refused with StartRefused and left byte for byte as it was. connect_checked()
 * examines the file, open_for_start() decides from the run marker and the caller's request how
 * much to examine, and configure() must pass this step before it migrates or copies. Tests build a
 * sound database, damage it or change its permissions, and compare the bytes or the log
 * afterwards. The session is reset around each test because configure() changes shared state.
 */
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "damaged_db.hpp"
#include "db/connection.hpp"
#include "db/session.hpp"
#include "log_capture.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace vl::db {
namespace {

namespace fs = std::filesystem;

class DbStartCheck : public ::testing::Test {
 protected:
  void SetUp() override { reset_for_tests(); }
  void TearDown() override { reset_for_tests(); }

  // Looks in the top folder alone, which is where file lives and where a copy of it would be put.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path().extension() == ".bak") out.push_back(platform::path_to_utf8(e.path()));
    }
    return out;
  }

  test::TempDir tmp{"vl-start-check"};
  fs::path file = tmp / "vellora.sqlite3";
};

TEST_F(DbStartCheck, HealthyDatabaseOpensWithTheUsualSettings) {
  test::make_migrated_database(file);
  Db db = connect_checked(file);
  EXPECT_EQ(db.path(), file);
  EXPECT_EQ(db.scalar<std::string>("PRAGMA journal_mode"), "wal");
  // foreign_keys and busy_timeout belong to a connection and are not stored in the file, so this
  // shows that the checked way of opening sets them too.
  EXPECT_EQ(db.scalar<std::int64_t>("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.scalar<std::int64_t>("PRAGMA busy_timeout"), 5000);
  // The helper's rows are readable, so the file was opened and not replaced by a new one.
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM settings"), 60);
  // The insert has to succeed, which shows that the connection can write.
  db.exec("INSERT INTO settings (key, value, updated_at) VALUES ('k', 'v', 't')");
}

TEST_F(DbStartCheck, EmptyNewFileIsAcceptedAndBecomesAWalDatabase) {
  // Nothing exists at this path yet. An absent file must not count as damaged, or a first start
  // would be impossible.
  Db db = connect_checked(file);
  EXPECT_EQ(db.scalar<std::string>("PRAGMA journal_mode"), "wal");
}

TEST_F(DbStartCheck, DamagedFileIsRefusedWithSqlitesFirstReportAndLeftAsItWas) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> damage;
    const char* report_part;
  };
  const Case cases[] = {
      {"garbage in the middle of a table page", test::damage_settings_page, "page"},
      {"not a database at all",
       [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
       },
       "not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The previous round left a damaged file here, and the helper has to start from nothing.
    fs::remove(file);
    test::make_migrated_database(file);
    c.damage(file);
    // Makes sure that SQLite itself sees the damage; otherwise a missing refusal could mean that
    // the damage had missed.
    ASSERT_NE(test::integrity_report(file), std::vector<std::string>{"ok"});
    const std::string before = test::read_file(file);
    try {
      connect_checked(file);
      ADD_FAILURE() << "no refusal";
    } catch (const StartRefused& e) {
      EXPECT_EQ(e.kind, StartRefusal::damaged);
      EXPECT_EQ(e.file, file);
      EXPECT_NE(e.problem.find(c.report_part), std::string::npos) << e.problem;
      // SQLite's header line names the schema, not the problem.
      EXPECT_EQ(e.problem.find("***"), std::string::npos) << e.problem;
    }
    // A refused file may still be recoverable, so opening it must not change a byte, not even to
    // switch the journal mode.
    EXPECT_EQ(test::read_file(file), before);
  }
}

// Reading every page of a large file held requests for seconds at each start; after an orderly
// stop the header is enough, and a file that is no database at all is still refused.
TEST_F(DbStartCheck, TheWholeFileIsReadAfterARunThatDidNotStopInOrderOrOnRequest) {
  struct Case {
    const char* label;
    bool marker;
    bool requested;
    bool refused;
  };
  // The three rounds use the same damaged page. Without marker or request it goes unnoticed and
  // the file opens; either one alone brings the full read and so the refusal.
  const Case cases[] = {
      {"after an orderly stop", false, false, false},
      {"after a run that did not stop in order", true, false, true},
      {"on request", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    reset_for_tests();
    fs::remove(file);
    // A marker left from the round before would force the full read in a round that expects none.
    fs::remove(run_marker_path(file));
    test::make_migrated_database(file);
    test::damage_settings_page(file);
    // The marker counts by existing; its content is empty.
    if (c.marker) std::ofstream(run_marker_path(file)) << "";
    test::LogCapture logs;
    if (c.refused) {
      EXPECT_THROW(open_for_start(file, c.requested), StartRefused);
    } else {
      EXPECT_NO_THROW(open_for_start(file, c.requested));
    }
    // The message explains an unexpected full read, so it appears for the marker and not for a
    // read that was asked for: 1, then 0 for the request.
    EXPECT_EQ(logs.with_msg("지난 실행이 정상 종료되지 않아 DB 파일 전체를 검사한다").size(),
              c.marker ? 1u : 0u);
  }
  // With no marker and no request the full read is skipped, yet a file of 8192 x characters has no
  // valid header and is still refused.
  fs::remove(run_marker_path(file));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'x');
  try {
    open_for_start(file);
    ADD_FAILURE() << "no refusal";
  } catch (const StartRefused& e) {
    EXPECT_EQ(e.kind, StartRefusal::damaged);
  }
}

TEST_F(DbStartCheck, TheRunMarkerStaysUntilTheRunEndsInOrder) {
  const fs::path marker = run_marker_path(file);
  {
    // The block ends without remove(), like a run that was cut off. The destructor must leave the
    // marker, since the next start learns of the cut from it.
    RunMarker run(file);
    EXPECT_TRUE(fs::exists(marker));
  }
  EXPECT_TRUE(fs::exists(marker)) << "only an orderly end removes it";
  // Constructing over an existing marker has to work, because that is the situation after a
  // cut-off run.
  RunMarker again(file);
  again.remove();
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DbStartCheck, FileSqliteCanOnlyReadIsRefused) {
  test::make_migrated_database(file);
  const std::string before = test::read_file(file);
  try {
    // Opening read-only stands in for a file that the system will not let the program write.
    connect_checked(file, Access::read_only);
    FAIL() << "no refusal";
  } catch (const StartRefused& e) {
    EXPECT_EQ(e.kind, StartRefusal::read_only);
    EXPECT_EQ(e.file, file);
  }
  EXPECT_EQ(test::read_file(file), before);
}

TEST_F(DbStartCheck, ConfigureRefusesADamagedFileBeforeAnyMigrationOrCopy) {
  test::make_migrated_database(file);
  // One more shipped-looking version pending would normally mean a copy first.
  test::TempDir migrations("vl-start-check-migrations");
  // The real migrations are copied so that the ledger matches the folder and version 9000 is the
  // one pending.
  for (const auto& e : fs::directory_iterator(default_migrations_dir())) {
    fs::copy_file(e.path(), migrations / platform::path_to_utf8(e.path().filename()));
  }
  migrations.write("9000_later.sql", "CREATE TABLE later (x);\n");
  test::damage_settings_page(file);
  std::ofstream(run_marker_path(file)) << "";  // the last run did not end in order
  const std::string before = test::read_file(file);

  test::LogCapture logs;
  // The order matters: a copy made first would preserve the damage as a backup, and a migration
  // would write into a broken file.
  EXPECT_THROW(configure(file, migrations.path()), StartRefused);
  EXPECT_FALSE(is_configured());
  EXPECT_EQ(copies(), std::vector<std::string>{});
  EXPECT_TRUE(logs.with_msg("마이그레이션 적용").empty());
  EXPECT_EQ(test::read_file(file), before);
}

TEST_F(DbStartCheck, OpenForStartMakesTheFileAndItsSideFilesTheOwnersOnly) {
  // Keeps the permission bits alone and prints them as four octal digits, so a failure reads 0644
  // and not a bare decimal number.
  const auto mode = [](const fs::path& p) {
    const auto bits = static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask);
    return fmt::format("{:04o}", bits);
  };
  const std::string owner_rw = "0600";
  const fs::perms open_to_all = fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read;
  const fs::path fresh = tmp / "fresh/vellora.sqlite3";
  {
    Db db = open_for_start(fresh);
    db.exec("CREATE TABLE t (x)");  // the write-ahead log comes with the first write
    // Checked while the connection is open, because SQLite normally removes the -wal and -shm
    // files when the last one closes.
    EXPECT_EQ(mode(fresh), owner_rw);
    EXPECT_EQ(mode(tmp / "fresh/vellora.sqlite3-wal"), owner_rw);
    EXPECT_EQ(mode(tmp / "fresh/vellora.sqlite3-shm"), owner_rw);
  }

  test::make_migrated_database(file);
  fs::path wal = file;
  // Appends to the file name; the / operator would make "-wal" a name inside a folder.
  wal += "-wal";
  // Starts after the first database, so the count below covers just the two files widened here.
  test::LogCapture logs;
  fs::permissions(file, open_to_all);
  tmp.write("vellora.sqlite3-wal", "");
  fs::permissions(wal, open_to_all);
  {
    Db db = open_for_start(file);
    EXPECT_EQ(mode(file), owner_rw);
    EXPECT_EQ(mode(wal), owner_rw);
  }
  const auto lines = logs.with_msg("DB 파일을 소유자 전용으로 좁혔다");
  // One line for each widened file, the database first and then its log.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["path"], platform::path_to_utf8(file));
}

}  // namespace
}  // namespace vl::db
