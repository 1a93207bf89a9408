/*
 * Checks how configure() brings a database file up to the numbered migrations in a folder, when it
 * copies the file first and when it refuses to start. The fixture writes real .sql files into a
 * temporary folder; a test calls configure() on them, sometimes again after changing the folder,
 * and then looks at the result through connection(), the .bak files beside the database and the
 * schema_migrations table. The configured path outlives a single call, so the fixture resets it on
 * both sides of each test.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "db/session.hpp"
#include "log_capture.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace vl::db {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class DbSession : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    // This table is the ledger that configure() fills and ledger() reads, so it has to come from
    // the lowest version.
    migration("0001_init.sql",
              "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
              "name TEXT NOT NULL, checksum TEXT NOT NULL, applied_at TEXT NOT NULL);\n");
    migration("0002_notes.sql", "CREATE TABLE notes (body TEXT);\n");
  }
  void TearDown() override { reset_for_tests(); }

  void migration(const std::string& name, const std::string& sql) const {
    tmp.write("migrations/" + name, sql);
  }
  fs::path migrations() const { return tmp / "migrations"; }
  // The directory must already exist or the iterator throws, so call this after configure(), which
  // creates it. Iteration order is unspecified, hence the sort before names are compared.
  Names backups() const {
    Names out;
    for (const auto& e : fs::directory_iterator(db_path.parent_path())) {
      const std::string name = platform::path_to_utf8(e.path().filename());
      if (name.ends_with(".bak")) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Opens the file by path and not through the session, so it also works on a .bak copy and after
  // a refused configure().
  static std::vector<int> ledger(const fs::path& file) {
    Db db = connect(file);
    std::vector<int> out;
    for (const auto& r : db.query("SELECT version FROM schema_migrations ORDER BY version"))
      out.push_back(r.get<int>(0));
    return out;
  }

  test::TempDir tmp{"vl-session"};
  fs::path db_path = tmp / "data/nested/vellora.sqlite3";
};

TEST_F(DbSession, ConnectionBeforeConfigureIsRefused) {
  EXPECT_FALSE(is_configured());
  try {
    connection();
    FAIL() << "no exception";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "engine.db_not_ready");
    EXPECT_EQ(e.message, "프로그램이 아직 준비 중입니다. 잠시 후 다시 시도해 주세요.");
    EXPECT_EQ(e.status_code, 503);
  }
}

TEST_F(DbSession, FreshInstallationIsMigratedWithoutACopy) {
  test::LogCapture logs;
  configure(db_path, migrations());
  EXPECT_TRUE(is_configured());
  EXPECT_EQ(configured_path(), db_path);
  EXPECT_EQ(backups(), Names{});

  Db db = connection();
  EXPECT_EQ(db.path(), db_path);
  // The count would fail without the table, so a zero proves that version 2 ran.
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM notes"), 0);
  EXPECT_EQ(db.scalar<std::string>("PRAGMA journal_mode"), "wal");

  const auto ready = logs.with_msg("DB 준비");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["level"], "info");
  EXPECT_EQ(ready[0]["path"], platform::path_to_utf8(db_path));
  EXPECT_EQ(ready[0]["applied"], nlohmann::json::array({1, 2}));
}

TEST_F(DbSession, EachUpgradeKeepsACopyAndOnlyTheTwoNewestRemain) {
  configure(db_path, migrations());
  const int versions[] = {18, 19, 20};
  for (int v : versions) {
    // The "00" prefix gives four digits for two-digit versions: 18 becomes 0018_t18.sql.
    const std::string name = "00" + std::to_string(v) + "_t" + std::to_string(v);
    migration(name + ".sql", "CREATE TABLE t" + std::to_string(v) + " (x);\n");
    configure(db_path, migrations());
    const fs::path copy = db_path.parent_path() / ("vellora.pre-00" + std::to_string(v) + ".bak");
    ASSERT_TRUE(fs::exists(copy));
    // The copy is the state before this version.
    const auto copied = ledger(copy);
    EXPECT_EQ(std::count(copied.begin(), copied.end(), v), 0);
    // The copy for 18 holds versions 1 and 2, so two rows; the copy for 20 holds 1, 2, 18 and 19,
    // so 2 + (20 - 18) = 4.
    EXPECT_EQ(copied.size(), 2u + static_cast<std::size_t>(v - 18));
  }
  // Three upgrades wrote three copies, and pre-0018 was dropped once pre-0020 existed.
  EXPECT_EQ(backups(), (Names{"vellora.pre-0019.bak", "vellora.pre-0020.bak"}));
  EXPECT_EQ(ledger(db_path), (std::vector<int>{1, 2, 18, 19, 20}));
}

TEST_F(DbSession, NothingPendingMeansNoCopy) {
  configure(db_path, migrations());
  configure(db_path, migrations());
  EXPECT_EQ(backups(), Names{});
}

TEST_F(DbSession, LedgerAheadOfTheFilesStopsTheStartAndChangesNothing) {
  migration("0019_future.sql", "CREATE TABLE future (x);\n");
  configure(db_path, migrations());
  // The ledger now lists 19 while the folder ends at 2, as when an older program opens newer data.
  fs::remove(migrations() / "0019_future.sql");
  // Forgets the successful configure() above, so that is_configured() below reports on the refused
  // one.
  reset_for_tests();

  try {
    configure(db_path, migrations());
    FAIL() << "no exception";
  } catch (const MigrationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "DB 에 적용된 마이그레이션 [19] 이 코드에 없다. 구버전 앱이 신버전 데이터를 여는 "
              "상황일 수 있어 중단한다.");
  }
  EXPECT_FALSE(is_configured());
  EXPECT_EQ(backups(), Names{});
  EXPECT_EQ(ledger(db_path), (std::vector<int>{1, 2, 19}));
}

TEST_F(DbSession, LedgerAheadWithAPendingFileIsCopiedBeforeTheRefusal) {
  // Holding version 2 back gives a ledger of 1 and 19. Once its file returns and 0019 is gone, one
  // version is pending and another is unknown at the same time.
  fs::remove(migrations() / "0002_notes.sql");
  migration("0019_future.sql", "CREATE TABLE future (x);\n");
  configure(db_path, migrations());
  fs::remove(migrations() / "0019_future.sql");
  migration("0002_notes.sql", "CREATE TABLE notes (body TEXT);\n");
  reset_for_tests();

  EXPECT_THROW(configure(db_path, migrations()), MigrationError);
  EXPECT_FALSE(is_configured());
  // The copy is named after the pending version 2, not after 19, and the ledger below shows that 2
  // was still not applied.
  EXPECT_EQ(backups(), Names{"vellora.pre-0002.bak"});
  EXPECT_EQ(ledger(db_path), (std::vector<int>{1, 19}));
}

}  // namespace
}  // namespace vl::db
