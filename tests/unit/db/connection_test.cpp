/*
 * Pins down the contract of the SQLite wrapper: how C++ values are bound and read back, which
 * misuse is refused, and how connections are set up. Most tests call connect() without a path for
 * a private in-memory database, and use a temporary file where journalling, locking or file names
 * matter. Values go in through exec, query, scalar or a prepared Statement and come back as Row
 * objects or single values. Misuse by the caller surfaces as standard exceptions, while errors
 * from SQLite itself arrive as SqliteError with its code and message.
 */
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/temp_dir.hpp"

namespace vl::db {
namespace {

TEST(Db, ParametersRoundTripWithTheirSqlTypes) {
  Db db = connect();
  struct Case {
    const char* label;
    Value param;
    const char* sql_type;
  };
  const std::optional<std::string> absent;
  // The blob passes its length of 3 explicitly, because a string built from a plain char pointer
  // would end at the leading zero byte.
  const Case cases[] = {
      {"int", Value(42), "integer"},
      {"negative int64", Value(std::numeric_limits<std::int64_t>::min()), "integer"},
      {"size_t", Value(std::size_t{7}), "integer"},
      {"bool", Value(true), "integer"},
      {"double", Value(2.5), "real"},
      {"korean text", Value("가게 이름"), "text"},
      {"text with quote and semicolon", Value(std::string("a'; DROP TABLE t; --")), "text"},
      {"empty text", Value(std::string()), "text"},
      {"string_view", Value(std::string_view("sv")), "text"},
      {"blob with zero bytes", Value(Blob{std::string("\0\x01\xff", 3)}), "blob"},
      {"empty blob stays a blob", Value(Blob{}), "blob"},
      {"nullopt", Value(absent), "null"},
      {"present optional", Value(std::optional<int>(3)), "integer"},
      {"nullptr", Value(nullptr), "null"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    // The value is bound twice, once to come back as itself and once for typeof to report how
    // SQLite stored it. An empty blob bound as NULL would show up here.
    auto row = db.query_one("SELECT ? AS v, typeof(?) AS t", {tc.param, tc.param});
    ASSERT_TRUE(row);
    EXPECT_EQ(row->get<std::string>("t"), tc.sql_type);
    EXPECT_EQ(row->at("v"), tc.param);
  }
}

TEST(Db, UnsignedValueBeyondInt64IsRefused) {
  // SQLite integers are signed 64-bit, so 2^64 - 1 has no faithful form. The Value constructor
  // itself throws, before a statement is involved.
  EXPECT_THROW(Value{std::numeric_limits<std::uint64_t>::max()}, std::out_of_range);
}

TEST(Db, RowsAreAddressableByNameAndIndex) {
  Db db = connect();
  db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, note TEXT, score REAL)");
  // The integer 3 goes into a REAL column, whose affinity stores it as 3.0. The id is left out, so
  // SQLite assigns the rowid that last_insert_rowid reports.
  db.exec("INSERT INTO t (name, note, score) VALUES (?, ?, ?)", {"가", nullptr, 3});
  auto rows = db.query("SELECT id, name, note, score FROM t");
  ASSERT_EQ(rows.size(), 1u);
  const Row& r = rows[0];
  EXPECT_EQ(r.get<std::int64_t>("id"), db.last_insert_rowid());
  EXPECT_EQ(r.get<std::string>("name"), "가");
  EXPECT_EQ(r.get<std::string>(1), "가");
  EXPECT_TRUE(r.is_null("note"));
  EXPECT_EQ(r.get<std::optional<std::string>>("note"), std::nullopt);
  EXPECT_EQ(r.get<std::optional<std::string>>("name"), "가");
  EXPECT_DOUBLE_EQ(r.get<double>("score"), 3.0);
  EXPECT_EQ(r.columns(), (std::vector<std::string>{"id", "name", "note", "score"}));
}

TEST(Db, MissingColumnNamesTheColumn) {
  Db db = connect();
  auto row = db.query_one("SELECT 1 AS present");
  ASSERT_TRUE(row);
  try {
    row->get<int>("absent");
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("'absent'"), std::string::npos) << e.what();
  }
  // The row has one column, at index 0, so 1 is the first index out of range.
  EXPECT_THROW(row->at(std::size_t{1}), std::out_of_range);
}

TEST(Db, ColumnOfAnotherTypeIsRefusedNotCoerced) {
  Db db = connect();
  auto row = db.query_one("SELECT '12' AS text, NULL AS empty, 5000000000 AS big, 7 AS n");
  ASSERT_TRUE(row);
  // SQLite's own column readers would turn '12' into 12 and NULL into an empty result; the wrapper
  // throws instead.
  EXPECT_THROW(row->get<std::int64_t>("text"), std::runtime_error);
  EXPECT_THROW(row->get<std::string>("empty"), std::runtime_error);
  // 5000000000 is an integer but exceeds the 2147483647 a 32-bit int can hold, hence out_of_range
  // and not the type error above. Reading the integer 7 as a double is allowed.
  EXPECT_THROW(row->get<int>("big"), std::out_of_range);
  EXPECT_DOUBLE_EQ(row->get<double>("n"), 7.0);
}

TEST(Db, ExecCountsChangedRowsOnlyForDml) {
  Db db = connect();
  EXPECT_EQ(db.exec("CREATE TABLE t (x INTEGER)"), 0);
  EXPECT_EQ(db.exec("INSERT INTO t VALUES (1), (2), (3)"), 3);
  // SQLite's change counter keeps the figure of the last data change, so a stale 3 from the insert
  // would show here.
  EXPECT_EQ(db.exec("CREATE INDEX t_x ON t (x)"), 0);
  EXPECT_EQ(db.exec("UPDATE t SET x = x + 10 WHERE x >= ?", {2}), 2);
  EXPECT_EQ(db.exec("DELETE FROM t WHERE x = ?", {99}), 0);
}

TEST(Db, ScalarReadsTheFirstColumn) {
  Db db = connect();
  db.exec("CREATE TABLE t (x INTEGER)");
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM t"), 0);
  // The table is empty, so there is no first row: an optional type turns that into nullopt, while
  // a plain type throws.
  EXPECT_EQ(db.scalar<std::optional<std::int64_t>>("SELECT x FROM t"), std::nullopt);
  EXPECT_THROW(db.scalar<std::int64_t>("SELECT x FROM t"), std::runtime_error);
}

TEST(Db, MoreThanOneStatementIsRefusedAndNothingRuns) {
  Db db = connect();
  db.exec("CREATE TABLE t (x INTEGER)");
  EXPECT_THROW(db.exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)"),
               std::invalid_argument);
  // The second statement names a missing table, yet the error is still invalid_argument. The count
  // of 0 below proves that the first insert did not run in either case.
  EXPECT_THROW(db.exec("INSERT INTO t VALUES (1); DROP TABLE nowhere"), std::invalid_argument);
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM t"), 0);
  // A trailing comment is not a statement.
  EXPECT_EQ(db.exec("INSERT INTO t VALUES (1); -- one row"), 1);
  // Text holding just a comment compiles to no statement at all, which is refused as well.
  EXPECT_THROW(db.exec("  -- nothing here\n"), std::invalid_argument);
}

TEST(Db, ParameterCountMustMatch) {
  Db db = connect();
  // SQLite reads an unbound parameter as NULL, so without this check a forgotten argument would
  // pass silently.
  EXPECT_THROW(db.query("SELECT ?, ?", {1}), std::invalid_argument);
  EXPECT_THROW(db.query("SELECT ?", {1, 2}), std::invalid_argument);
}

TEST(Db, SqliteErrorsCarryCodeAndMessage) {
  Db db = connect();
  db.exec("CREATE TABLE t (x TEXT UNIQUE)");
  db.exec("INSERT INTO t VALUES (?)", {"a"});
  try {
    db.exec("INSERT INTO t VALUES (?)", {"a"});
    FAIL() << "no exception";
  } catch (const SqliteError& e) {
    // The code is the extended one, with the primary code in its low byte: 2067 & 0xff is 19,
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(e.code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(e.primary_code(), SQLITE_CONSTRAINT);
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: t.x");
  }
  try {
    db.query("SELECT * FROM nowhere");
    FAIL() << "no exception";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code, SQLITE_ERROR);
    EXPECT_STREQ(e.what(), "no such table: nowhere");
  }
}

TEST(Db, FileConnectionIsConfigured) {
  test::TempDir dir("vl-db");
  Db db = connect(dir / "x.sqlite3");
  // Foreign keys, busy timeout and synchronous belong to the connection and not to the file, so
  // connect has to set them each time.
  EXPECT_EQ(db.scalar<int>("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.scalar<int>("PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(db.scalar<std::string>("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.scalar<int>("PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_FALSE(db.in_transaction());

  db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
  db.exec("CREATE TABLE child (parent_id INTEGER REFERENCES parent (id))");
  try {
    db.exec("INSERT INTO child VALUES (?)", {1});
    FAIL() << "foreign key not enforced";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code, SQLITE_CONSTRAINT_FOREIGNKEY);
  }
}

TEST(Db, InMemoryConnectionsArePrivate) {
  Db a = connect();
  Db b = connect();
  a.exec("CREATE TABLE t (x INTEGER)");
  // An in-memory database cannot use a write-ahead log and reports its own journal mode instead.
  EXPECT_EQ(a.scalar<std::string>("PRAGMA journal_mode"), "memory");
  EXPECT_EQ(a.scalar<int>("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(b.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master"), 0);
}

TEST(Db, FileNamesAreNeverReadAsUris) {
  test::TempDir dir("vl-db");
  const auto previous = std::filesystem::current_path();
  // The name must begin with "file:" to look like a URI, so it has to be relative, and the working
  // directory moves to the temporary folder to catch the file. Read as a URI, mode=memory would
  // leave no file to find.
  std::filesystem::current_path(dir.path());
  const std::filesystem::path odd = "file:x.sqlite3?mode=memory";
  try {
    Db db = connect(odd);
    db.exec("CREATE TABLE t (x INTEGER)");
  } catch (...) {
    // The working directory belongs to the whole process, so it is put back on the failing path
    // too; later tests would otherwise run inside a deleted folder.
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir / odd.string()));
}

TEST(Db, BusyIsAnSqliteError) {
  test::TempDir dir("vl-db");
  Db holder = connect(dir / "x.sqlite3");
  Db waiter = connect(dir / "x.sqlite3");
  holder.exec("BEGIN IMMEDIATE");
  // Without this the waiter would sit out the 5000 ms timeout set by connect before failing.
  waiter.exec("PRAGMA busy_timeout = 0");
  try {
    waiter.exec("BEGIN IMMEDIATE");
    FAIL() << "no exception";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_BUSY);
  }
  holder.exec("ROLLBACK");
}

TEST(Db, PreparedStatementRunsAgainWithNewParameters) {
  Db db = connect();
  db.exec("CREATE TABLE t (k TEXT, v INTEGER)");
  Statement insert = db.prepare("INSERT INTO t VALUES (?, ?)");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(insert.run({"k" + std::to_string(i), i}), 1);
  Statement select = db.prepare("SELECT v FROM t WHERE k = ?");
  EXPECT_EQ(select.query_one({"k2"})->get<int>("v"), 2);
  // Asking for k0 after k2 shows that the second run uses its own parameter and not the earlier
  // binding.
  EXPECT_EQ(select.query_one({"k0"})->get<int>("v"), 0);
  EXPECT_FALSE(select.query_one({"none"}));
  EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), std::invalid_argument);
}

}  // namespace
}  // namespace vl::db
