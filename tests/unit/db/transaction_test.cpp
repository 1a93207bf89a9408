/*
 * Checks the Transaction scope object and the transaction() helper built around a callable. The
 * outermost scope begins a real transaction, and a scope inside it uses a savepoint. At its end a
 * scope commits, or rolls back if an exception is passing through, unless commit() or rollback()
 * has already ended it. Tests write rows on one connection and then look at the surviving rows, at
 * in_transaction() or at a second connection.
 */
#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vl::db {
namespace {

class Transactions : public ::testing::Test {
 protected:
  void SetUp() override { db.exec("CREATE TABLE t (x INTEGER)"); }

  std::vector<std::int64_t> values() {
    std::vector<std::int64_t> out;
    for (const auto& r : db.query("SELECT x FROM t ORDER BY x"))
      out.push_back(r.get<std::int64_t>(0));
    return out;
  }
  void insert(int x) { db.exec("INSERT INTO t VALUES (?)", {x}); }

  test::TempDir dir{"vl-tx"};
  // Declared after dir because it uses it; members are destroyed in reverse, so the connection
  // closes before dir goes.
  Db db = connect(dir / "x.sqlite3");
};

using Values = std::vector<std::int64_t>;

TEST_F(Transactions, CommitsWhenTheScopeEndsNormally) {
  {
    Transaction tx(db);
    EXPECT_FALSE(tx.nested());
    insert(1);
    insert(2);
  }
  EXPECT_FALSE(db.in_transaction());
  // A second connection sees committed rows alone, so a count of 2 proves the commit, which the
  // writing connection could not.
  Db other = connect(dir / "x.sqlite3");
  EXPECT_EQ(other.scalar<std::int64_t>("SELECT count(*) FROM t"), 2);
}

TEST_F(Transactions, RollsBackAndLetsTheFailureContinue) {
  try {
    Transaction tx(db);
    insert(1);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "boom");
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(values(), Values{});
}

// Taking the lock at the start makes a rival writer wait there, and not fail later, halfway
// through its work.
TEST_F(Transactions, OutermostScopeTakesTheWriteLockAtOnce) {
  Transaction tx(db);
  Db other = connect(dir / "x.sqlite3");
  // Without this the second writer would wait for the connection's timeout before it reports busy.
  other.exec("PRAGMA busy_timeout = 0");
  try {
    other.exec("BEGIN IMMEDIATE");
    FAIL() << "second writer got the lock";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_BUSY);
  }
}

TEST_F(Transactions, FailedNestedScopeCaughtByOuterKeepsOuterWrites) {
  {
    Transaction outer(db);
    insert(1);
    try {
      Transaction inner(db);
      EXPECT_TRUE(inner.nested());
      insert(2);
      throw std::runtime_error("inner failed");
    } catch (const std::runtime_error&) {
    }
    // The inner failure must undo its own savepoint and nothing more: 1 stays, 2 goes, and 3 can
    // still be added, which gives {1, 3}.
    EXPECT_TRUE(db.in_transaction());
    insert(3);
  }
  EXPECT_EQ(values(), (Values{1, 3}));
}

TEST_F(Transactions, NestedScopeDoesNotCommitTheOuterScopeEarly) {
  try {
    Transaction outer(db);
    {
      Transaction inner(db);
      insert(1);
    }
    // The inner scope ended normally, but its row still depends on the outer one, whose failure
    // removes it.
    EXPECT_TRUE(db.in_transaction());
    throw std::runtime_error("outer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(values(), Values{});
}

// Adds a foreign key that SQLite checks at COMMIT and not at the insert. An orphan row therefore
// goes in without error and makes the commit itself fail, which is the case these tests need.
class TransactionsDeferredFk : public Transactions {
 protected:
  void SetUp() override {
    Transactions::SetUp();
    db.exec("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
    db.exec(
        "CREATE TABLE child (parent_id INTEGER REFERENCES parent (id) "
        "DEFERRABLE INITIALLY DEFERRED)");
  }
  // The parent table stays empty, so 42 refers to nothing.
  void insert_orphan() { db.exec("INSERT INTO child VALUES (?)", {42}); }
  std::int64_t children() { return db.scalar<std::int64_t>("SELECT count(*) FROM child"); }
};

TEST_F(TransactionsDeferredFk, ExplicitCommitSurfacesTheFailureAndClosesTheTransaction) {
  Transaction tx(db);
  insert_orphan();
  try {
    tx.commit();
    FAIL() << "commit succeeded";
  } catch (const SqliteError& e) {
    EXPECT_EQ(e.code, SQLITE_CONSTRAINT_FOREIGNKEY);
  }
  // SQLite leaves the transaction open when a deferred key makes COMMIT fail, so commit() has to
  // roll back itself before it throws.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(children(), 0);
  // The scope is over even though its commit failed; a second call is a mistake in the calling
  // code, hence logic_error.
  EXPECT_THROW(tx.commit(), std::logic_error);
}

TEST_F(TransactionsDeferredFk, DestructorThrowsTheCommitFailureAtNormalEnd) {
  // The destructor must be allowed to throw here, or the caller would take the lost row for a
  // saved one.
  EXPECT_THROW(
      {
        Transaction tx(db);
        insert_orphan();
      },
      SqliteError);
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(children(), 0);
}

// An exception that leaves a destructor during unwinding ends the program, and a commit here would
// fail on the orphan. The scope has to roll back, so "original" arrives unchanged.
TEST_F(TransactionsDeferredFk, DestructorDoesNotCommitWhileUnwinding) {
  try {
    Transaction tx(db);
    insert_orphan();
    throw std::runtime_error("original");
  } catch (const SqliteError&) {
    FAIL() << "the commit failure replaced the original";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "original");
  }
  EXPECT_EQ(children(), 0);
}

TEST_F(Transactions, RollbackErrorIsLoggedAndTheOriginalPropagates) {
  test::LogCapture logs;
  try {
    Transaction outer(db);
    Transaction inner(db);
    insert(1);
    // The body ends the transaction under the scopes, so ROLLBACK TO finds no savepoint.
    db.exec("COMMIT");
    // Opens a new transaction without the savepoint, so the inner scope's statements fail while
    // the outer ROLLBACK still has something to end.
    db.exec("BEGIN");
    throw std::runtime_error("original");
  } catch (const SqliteError& e) {
    FAIL() << "rollback error replaced the original: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "original");
  }
  EXPECT_FALSE(db.in_transaction());
  const auto lines = logs.with_msg("트랜잭션을 되돌리지 못했다");
  // Both lines come from the inner scope: ROLLBACK TO and RELEASE name the savepoint that is gone.
  ASSERT_EQ(lines.size(), 2u);
  const std::string rollback_to = lines[0]["statement"];
  // "ROLLBACK TO sp_" has 15 characters and 12 lowercase hex digits follow, 27 in all.
  ASSERT_EQ(rollback_to.size(), std::string("ROLLBACK TO sp_").size() + 12);
  EXPECT_EQ(rollback_to.substr(0, 15), "ROLLBACK TO sp_");
  EXPECT_EQ(rollback_to.find_first_not_of("0123456789abcdef", 15), std::string::npos);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_NE(lines[0]["exc"].get<std::string>().find("no such savepoint"), std::string::npos);
  // Cutting the 12 characters of "ROLLBACK TO " leaves the savepoint name, which both statements
  // must share.
  EXPECT_EQ(lines[1]["statement"], "RELEASE " + rollback_to.substr(12));
}

TEST_F(Transactions, CommitEndsTheScopeEarly) {
  Transaction tx(db);
  insert(1);
  tx.commit();
  EXPECT_FALSE(db.in_transaction());
  insert(2);  // autocommit now; the destructor must not touch it
}

TEST_F(Transactions, ExplicitRollbackUndoesTheScope) {
  {
    Transaction tx(db);
    insert(1);
    // The block then ends normally, and the destructor must not try to commit what was already
    // undone.
    tx.rollback();
  }
  EXPECT_EQ(values(), Values{});
}

TEST_F(Transactions, HelperCommitsAndReturnsTheResult) {
  // The helper takes a callable with a Db& parameter, as here, or with none, as below, and passes
  // on its return value.
  const auto id = transaction(db, [&](Db& d) {
    d.exec("INSERT INTO t VALUES (?)", {7});
    return d.last_insert_rowid();
  });
  EXPECT_GT(id, 0);
  transaction(db, [&] { insert(8); });
  EXPECT_THROW(transaction(db,
                           [&] {
                             insert(9);
                             throw std::runtime_error("no");
                           }),
               std::runtime_error);
  // 9 was inserted before the throw and is missing, so the helper rolled back before it let the
  // exception through.
  EXPECT_EQ(values(), (Values{7, 8}));
}

}  // namespace
}  // namespace vl::db
