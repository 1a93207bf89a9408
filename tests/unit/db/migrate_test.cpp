/*
 * Exercises the migration runner in two layers: the helpers that split SQL text and compute
 * checksums, then discovery and migrate working on files in a temp folder and a real SQLite file.
 * A fixture test writes numbered SQL files, runs migrate, and compares the returned versions, the
 * schema_migrations ledger and the schema itself. Refusals are compared by their full message
 * through refusal(). Several tests rewrite, add or remove files between two runs, so that the
 * ledger left by the first walk meets a changed folder in the second.
 */
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "log_capture.hpp"
#include "platform/system.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace vl::db {
namespace {

using Strings = std::vector<std::string>;
using Versions = std::vector<int>;

// Turns the MigrationError thrown by f into its message, so that a test can compare the whole text
// in one expectation. An exception of another type passes through and fails the test. Without a
// throw the result is a placeholder that equals none of the expected messages.
std::string refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const MigrationError& e) {
    return e.what();
  }
  return "(no MigrationError)";
}

TEST(MigrationSplit, CutsAtCompleteStatementsOnly) {
  struct Case {
    const char* label;
    const char* sql;
    Strings expected;
  };
  // A cut needs both a complete statement and the end of a line. The literal 'x;\ny' has a
  // semicolon at a line end but is still open there, so the text goes on; two complete statements
  // sharing a line come back as one piece. Line ends inside a piece are kept as written, including
  // CR LF.
  const Case cases[] = {
      {"one statement per line",
       "CREATE TABLE a (x);\nCREATE TABLE b (y);\n",
       {"CREATE TABLE a (x);", "CREATE TABLE b (y);"}},
      {"statement over several lines",
       "CREATE TABLE a (\n  x INTEGER\n);\n",
       {"CREATE TABLE a (\n  x INTEGER\n);"}},
      {"semicolon in a literal spanning lines",
       "INSERT INTO a VALUES ('x;\ny');\nSELECT 1;",
       {"INSERT INTO a VALUES ('x;\ny');", "SELECT 1;"}},
      {"trigger body with semicolons",
       "CREATE TRIGGER a_log AFTER INSERT ON a\nBEGIN\n  INSERT INTO log VALUES (new.x);\n"
       "  UPDATE a SET x = x;\nEND;\nSELECT 2;\n",
       {"CREATE TRIGGER a_log AFTER INSERT ON a\nBEGIN\n  INSERT INTO log VALUES (new.x);\n"
        "  UPDATE a SET x = x;\nEND;",
        "SELECT 2;"}},
      {"semicolons in comments",
       "-- first; not a statement\nCREATE TABLE a (x); /* ; */\n",
       {"-- first; not a statement\nCREATE TABLE a (x); /* ; */"}},
      {"trailing comment and blank lines dropped",
       "CREATE TABLE a (x);\n-- end\n\n  -- really\n",
       {"CREATE TABLE a (x);"}},
      {"CR LF line ends",
       "CREATE TABLE a (x);\r\nCREATE TABLE b (\r\n  y\r\n);\r\n",
       {"CREATE TABLE a (x);", "CREATE TABLE b (\r\n  y\r\n);"}},
      {"two statements on one line stay together",
       "CREATE TABLE a (x); CREATE TABLE b (y);\n",
       {"CREATE TABLE a (x); CREATE TABLE b (y);"}},
      {"empty text", "", {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    EXPECT_EQ(split_statements(tc.sql), tc.expected);
  }
}

TEST(MigrationSplit, RefusesAStatementWithoutItsSemicolon) {
  std::string long_line = "INSERT INTO a VALUES ('";
  // The repeated character takes three bytes in UTF-8, so a cut counted in bytes would give a
  // different text, or even split a character.
  for (int i = 0; i < 70; ++i) long_line += "가";
  long_line += "')";
  // The ASCII prefix is 23 code points long, so 60 - 23 = 37 repeated characters fill the message
  // up to its limit of 60.
  std::string long_line_cut = "INSERT INTO a VALUES ('";
  for (int i = 0; i < 60 - 23; ++i) long_line_cut += "가";

  struct Case {
    const char* label;
    std::string sql;
    std::string shown;
  };
  // The message shows the first line of the leftover text that is neither blank nor a -- comment,
  // without its indentation. For the unfinished trigger that is the CREATE TRIGGER line, not the
  // SELECT below it. A trailing block comment counts as leftover text, unlike the trailing --
  // comments that the splitter drops.
  const Case cases[] = {
      {"last statement", "CREATE TABLE a (x);\nCREATE TABLE b (y)\n-- trailing comment\n",
       "CREATE TABLE b (y)"},
      {"after a comment, indented", "-- note\n   INSERT INTO a VALUES (1)  ",
       "INSERT INTO a VALUES (1)"},
      {"unfinished trigger", "CREATE TRIGGER t AFTER INSERT ON a BEGIN\n  SELECT 1;\n",
       "CREATE TRIGGER t AFTER INSERT ON a BEGIN"},
      {"block comment at the end", "CREATE TABLE a (x);\n/* note */\n", "/* note */"},
      {"cut at 60 code points", long_line, long_line_cut},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    EXPECT_EQ(refusal([&] { split_statements(tc.sql); }),
              "세미콜론으로 끝나지 않은 문장이 남았다: " + tc.shown);
  }
}

TEST(MigrationChecksum, IgnoresLineEndConversionAndSurroundingWhiteSpace) {
  const std::string lf = "CREATE TABLE a (x);\nCREATE TABLE b (y);\n";
  // Pins the exact input of the hash: LF line ends and no white space at either end. Changing this
  // form would make the checksums already stored in ledgers stop matching their files.
  EXPECT_EQ(migration_checksum(lf), sha256_hex("CREATE TABLE a (x);\nCREATE TABLE b (y);"));
  EXPECT_EQ(migration_checksum("\r\nCREATE TABLE a (x);\r\nCREATE TABLE b (y);\r\n\r\n"),
            migration_checksum(lf));
  // One changed letter inside a statement must still change the checksum.
  EXPECT_NE(migration_checksum("CREATE TABLE a (x);\nCREATE TABLE b (z);\n"),
            migration_checksum(lf));
}

// Content for the first migration file of most tests below. IF NOT EXISTS lets it run where
// applied_migrations has already created the table.
const char* const kLedger =
    "CREATE TABLE IF NOT EXISTS schema_migrations (\n"
    "  version INTEGER PRIMARY KEY, name TEXT NOT NULL,\n"
    "  checksum TEXT NOT NULL, applied_at TEXT NOT NULL\n);\n";

class Migrations : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return tmp / "migrations"; }
  void file(const std::string& name, const std::string& sql) const {
    tmp.write("migrations/" + name, sql);
  }
  // Everything a migration could change: the schema and the ledger.
  std::string snapshot() {
    // Joined into one string, so a single comparison shows that a refused run left schema and
    // ledger as they were. The ledger table must exist before this is called, or the second query
    // fails.
    std::string out;
    for (const auto& r : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY name")) {
      // SQLite stores a null sql for the indexes it creates itself, hence the optional.
      out += r.get<std::string>("name") + ": " +
             r.get<std::optional<std::string>>("sql").value_or("") + "\n";
    }
    for (const auto& r : db.query("SELECT * FROM schema_migrations ORDER BY version")) {
      out += std::to_string(r.get<int>("version")) + " " + r.get<std::string>("name") + " " +
             r.get<std::string>("checksum") + " " + r.get<std::string>("applied_at") + "\n";
    }
    return out;
  }
  bool has_table(const std::string& name) {
    // Matches a name of whatever type in sqlite_master, which is why the tests can also ask for
    // the index a_x.
    return db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name = ?", {name}) > 0;
  }
  Versions ledger_versions() {
    Versions out;
    // Reading through applied_migrations also creates the ledger table when it is absent, so this
    // works on an untouched database too.
    for (const auto& [v, checksum] : applied_migrations(db)) out.push_back(v);
    return out;
  }

  // Must stay above db, whose initializer uses it. Members are destroyed in reverse order, so the
  // connection is closed before the destructor of tmp runs.
  test::TempDir tmp{"vl-migrate"};
  Db db = connect(tmp / "vellora.sqlite3");
};

TEST_F(Migrations, DiscoversFilesInVersionOrder) {
  // Written before version 1, so that a result in creation order would fail. README.md and the
  // file in a subfolder must be passed over without an error.
  file("0002_posts.sql", "CREATE TABLE posts (id TEXT);\r\n");
  file("0001_init.sql", kLedger);
  file("README.md", "not a migration");
  file("notes/0003_inside_a_folder.sql", "SELECT 1;");
  const auto found = discover_migrations(dir());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].version, 1);
  EXPECT_EQ(found[0].name, "0001_init");
  EXPECT_EQ(found[0].sql, kLedger);
  EXPECT_EQ(found[1].version, 2);
  EXPECT_EQ(found[1].name, "0002_posts");
  // The SQL text keeps its CR LF, while the checksum below is that of the trimmed text.
  EXPECT_EQ(found[1].sql, "CREATE TABLE posts (id TEXT);\r\n");
  EXPECT_EQ(found[1].checksum, sha256_hex("CREATE TABLE posts (id TEXT);"));
}

TEST_F(Migrations, MissingDirectoryIsRefused) {
  const auto missing = tmp / "nowhere";
  EXPECT_EQ(refusal([&] { discover_migrations(missing); }),
            "마이그레이션 디렉터리가 없다: " + platform::path_to_utf8(missing));
}

TEST(MigrationDiscovery, RefusesNamesOutsideThePattern) {
  // Near misses of the pattern: wrong digit count, wrong separator, upper case, empty name, a
  // hyphen, letters for digits and non-ASCII bytes. Each gets its own folder beside one valid
  // file, so the refusal can only be about the bad name. An .SQL ending is refused rather than
  // ignored like README.md.
  for (const char* bad : {"1_init.sql", "0001-init.sql", "0001_Init.sql", "0001_.sql",
                          "00001_init.sql", "0001_in-it.sql", "0001_init.SQL", "abcd_init.sql",
                          "\xd9\xa0\xd9\xa0\xd9\xa0\xd9\xa1_init.sql"}) {
    SCOPED_TRACE(bad);
    test::TempDir tmp("vl-migrate");
    tmp.write("0000_fine.sql", "SELECT 1;");
    tmp.write(bad, "SELECT 1;");
    EXPECT_EQ(refusal([&] { discover_migrations(tmp.path()); }),
              std::string("파일명 규약 위반(NNNN_name.sql): ") + bad);
  }
}

TEST_F(Migrations, DuplicateVersionIsRefused) {
  // The b file is written before the a file, yet the message names 0003_a first, so the report
  // does not depend on creation order.
  file("0001_init.sql", kLedger);
  file("0003_b.sql", "SELECT 1;");
  file("0003_a.sql", "SELECT 1;");
  EXPECT_EQ(refusal([&] { discover_migrations(dir()); }),
            "버전 0003 가 중복됐다: 0003_a, 0003_b.sql");
}

TEST_F(Migrations, FileThatIsNotUtf8TextIsRefused) {
  file("0001_init.sql", kLedger);
  file("0002_latin1.sql", "INSERT INTO a VALUES ('caf\xe9');");
  EXPECT_EQ(refusal([&] { discover_migrations(dir()); }),
            "마이그레이션 파일이 UTF-8 텍스트가 아니다: 0002_latin1.sql");
  // The explicit length of 23 keeps the text after the NUL: 9 characters, the NUL itself, then 13
  // more. Without it the string would end at the NUL and the file would be valid.
  file("0002_latin1.sql", std::string("SELECT 1;\0DROP TABLE a;", 23));
  EXPECT_EQ(refusal([&] { discover_migrations(dir()); }),
            "마이그레이션 파일이 UTF-8 텍스트가 아니다: 0002_latin1.sql");
}

TEST_F(Migrations, FreshDatabaseGetsEveryMigrationWithItsLedgerRow) {
  // Fixes the time that migrate writes to applied_at, so it has to be in place before the call.
  test::ScopedClock clock(
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:30:00.125Z")));
  test::LogCapture logs;
  file("0001_init.sql", kLedger);
  file("0002_notes.sql",
       "CREATE TABLE notes (body TEXT);\n"
       "CREATE TABLE note_log (body TEXT);\n"
       "-- the trigger body holds semicolons\n"
       "CREATE TRIGGER notes_log AFTER INSERT ON notes\nBEGIN\n"
       "  INSERT INTO note_log VALUES (new.body || ';');\n"
       "  INSERT INTO note_log VALUES ('second; row');\n"
       "END;\n"
       "INSERT INTO notes VALUES ('a; b');\n");
  // Two statements on one line reach the database as a single piece, so both tables exist only if
  // the whole piece is executed.
  file("0003_pair.sql", "CREATE TABLE left_side (x); CREATE TABLE right_side (y);\n-- done\n");

  EXPECT_EQ(migrate(db, dir()), (Versions{1, 2, 3}));

  EXPECT_EQ(db.scalar<std::string>("SELECT body FROM notes"), "a; b");
  Strings logged;
  for (const auto& r : db.query("SELECT body FROM note_log ORDER BY rowid"))
    logged.push_back(r.get<std::string>(0));
  // The trigger fired once for the row 'a; b': its first insert appended a semicolon and its
  // second added the fixed text. Both semicolons inside literals survived the split.
  EXPECT_EQ(logged, (Strings{"a; b;", "second; row"}));
  EXPECT_TRUE(has_table("left_side"));
  EXPECT_TRUE(has_table("right_side"));

  const auto rows = db.query("SELECT * FROM schema_migrations ORDER BY version");
  ASSERT_EQ(rows.size(), 3u);
  // Discovery is run again to get the expected names and checksums, so the ledger is compared with
  // what a later run will compute.
  const auto found = discover_migrations(dir());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].get<int>("version"), found[i].version);
    EXPECT_EQ(rows[i].get<std::string>("name"), found[i].name);
    EXPECT_EQ(rows[i].get<std::string>("checksum"), found[i].checksum);
    EXPECT_EQ(rows[i].get<std::string>("applied_at"), "2026-03-01T09:30:00.125+00:00");
  }
  const auto applied = logs.with_msg("마이그레이션 적용");
  ASSERT_EQ(applied.size(), 3u);
  EXPECT_EQ(applied[2]["logger"], "vellora.db.migrate");
  EXPECT_EQ(applied[2]["level"], "info");
  EXPECT_EQ(applied[2]["version"], 3);
  EXPECT_EQ(applied[2]["name"], "0003_pair");

  // A second run finds the ledger complete and applies nothing.
  EXPECT_EQ(migrate(db, dir()), Versions{});
}

TEST_F(Migrations, ShippedMigrationsApplyToANewDatabase) {
  // Without a directory argument migrate uses the shipped files. Only the first version and its
  // name are pinned, so adding a migration does not break this test.
  const auto applied = migrate(db);
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.front(), 1);
  EXPECT_EQ(db.scalar<std::string>("SELECT name FROM schema_migrations WHERE version = 1"),
            "0001_schema_migrations");
  EXPECT_EQ(migrate(db), Versions{});
}

TEST_F(Migrations, SecondStatementOnALineIsExecutedToo) {
  file("0001_init.sql", kLedger);
  file("0002_pair.sql", "CREATE TABLE a (x); INSERT INTO nowhere VALUES (1);\n");
  try {
    migrate(db, dir());
    // FAIL returns from the test instead of throwing, so the catch below sees only what migrate
    // threw.
    FAIL() << "the second statement was dropped";
  } catch (const SqliteError& e) {
    EXPECT_STREQ(e.what(), "no such table: nowhere");
  }
  // The first statement on the line had succeeded, so its table is gone only because the whole
  // migration was rolled back.
  EXPECT_FALSE(has_table("a"));
}

TEST_F(Migrations, FailureMidMigrationLeavesNeitherTablesNorLedgerRow) {
  test::LogCapture logs;
  file("0001_init.sql", kLedger);
  // Fails at the third of four statements: two have taken effect by then and one is still to come.
  file("0002_half.sql",
       "CREATE TABLE a (x);\nCREATE INDEX a_x ON a (x);\nINSERT INTO nowhere VALUES (1);\n"
       "CREATE TABLE b (y);\n");
  EXPECT_THROW(migrate(db, dir()), SqliteError);
  EXPECT_FALSE(has_table("a"));
  EXPECT_FALSE(has_table("a_x"));
  EXPECT_FALSE(has_table("b"));
  EXPECT_EQ(ledger_versions(), Versions{1});  // earlier in the same walk: stays
  const auto failed = logs.with_msg("마이그레이션 실패");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["version"], 2);
  EXPECT_EQ(failed[0]["name"], "0002_half");
}

TEST_F(Migrations, TransactionControlInsideAMigrationIsRefused) {
  // A COMMIT in the middle would make table a permanent although the migration fails later, and a
  // ROLLBACK would drop it while the rest goes on. The database is reused across the loop: version
  // 1 is applied in the first pass and only file 0002 changes.
  for (const char* control :
       {"COMMIT;", "END;", "ROLLBACK;", "BEGIN;", "SAVEPOINT s;", "RELEASE s;"}) {
    SCOPED_TRACE(control);
    file("0001_init.sql", kLedger);
    file("0002_control.sql",
         std::string("CREATE TABLE a (x);\n") + control + "\nCREATE TABLE b (y);\n");
    try {
      migrate(db, dir());
      FAIL() << "accepted";
    } catch (const SqliteError& e) {
      // SQLITE_AUTH is the code for a statement denied by an authorizer, so the refusal comes from
      // there and not from a failed commit or a missing savepoint.
      EXPECT_EQ(e.code, SQLITE_AUTH);
    }
    // The refused statement must not leave the transaction open, or the next pass would start
    // inside it.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_FALSE(has_table("a"));
    EXPECT_FALSE(has_table("b"));
    EXPECT_EQ(ledger_versions(), Versions{1});
  }
}

// A file is split completely before its first statement runs, so the valid CREATE TABLE a is not
// executed either. Version 1 came earlier in the walk and stays applied.
TEST_F(Migrations, UnterminatedStatementIsRefusedBeforeAnythingRuns) {
  file("0001_init.sql", kLedger);
  file("0002_open.sql", "CREATE TABLE a (x);\nCREATE TABLE b (y)\n");
  EXPECT_EQ(refusal([&] { migrate(db, dir()); }),
            "세미콜론으로 끝나지 않은 문장이 남았다: CREATE TABLE b (y)");
  EXPECT_FALSE(has_table("a"));
  EXPECT_EQ(ledger_versions(), Versions{1});
}

TEST_F(Migrations, AppliedFileWithConvertedLineEndsKeepsItsChecksum) {
  file("0001_init.sql", kLedger);
  file("0002_notes.sql", "CREATE TABLE notes (\n  body TEXT\n);\n");
  migrate(db, dir());
  // The same statements with CR LF, as a checkout with converted line ends would give them. The
  // checksum must still match the ledger.
  file("0002_notes.sql", "CREATE TABLE notes (\r\n  body TEXT\r\n);\r\n");
  EXPECT_EQ(migrate(db, dir()), Versions{});
}

// After versions 1 and 3 are applied, file 3 is edited and files 2 and 4 are added. The second
// walk accepts 1, applies 2, stops at 3 and does not reach 4.
TEST_F(Migrations, EditedAppliedFileStopsTheWalkThere) {
  file("0001_init.sql", kLedger);
  file("0003_posts.sql", "CREATE TABLE posts (id TEXT);\n");
  migrate(db, dir());
  file("0002_notes.sql", "CREATE TABLE notes (body TEXT);\n");
  file("0003_posts.sql", "CREATE TABLE posts (id TEXT, title TEXT);\n");
  file("0004_tags.sql", "CREATE TABLE tags (name TEXT);\n");
  EXPECT_EQ(refusal([&] { migrate(db, dir()); }),
            "0003_posts 이 적용 후 수정됐다. 이미 적용된 마이그레이션은 고치지 말고 새 파일을 "
            "추가한다.");
  EXPECT_TRUE(has_table("notes"));  // pending and earlier in the walk
  EXPECT_FALSE(has_table("tags"));
  EXPECT_EQ(ledger_versions(), (Versions{1, 2, 3}));
}

// Here the ledger is checked against the files before the walk starts. It holds 1, 17 and 18 while
// the folder has 1 and 2, so the run ends with pending version 2 unapplied, unlike the edited file
// above, which stops the walk midway.
TEST_F(Migrations, LedgerVersionsWithoutFilesAreRefusedAndNothingChanges) {
  file("0001_init.sql", kLedger);
  file("0017_a.sql", "CREATE TABLE a (x);\n");
  file("0018_b.sql", "CREATE TABLE b (x);\n");
  migrate(db, dir());
  std::filesystem::remove(dir() / "0017_a.sql");
  std::filesystem::remove(dir() / "0018_b.sql");
  file("0002_c.sql", "CREATE TABLE c (x);\n");
  const std::string before = snapshot();
  EXPECT_EQ(refusal([&] { migrate(db, dir()); }),
            "DB 에 적용된 마이그레이션 [17, 18] 이 코드에 없다. 구버전 앱이 신버전 데이터를 여는 "
            "상황일 수 있어 중단한다.");
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(has_table("c"));
}

TEST_F(Migrations, AppliedMigrationsCreatesTheLedger) {
  // The call is made on a database without a ledger, and creating the table is part of the read.
  EXPECT_TRUE(applied_migrations(db).empty());
  EXPECT_TRUE(has_table("schema_migrations"));
}

}  // namespace
}  // namespace vl::db
