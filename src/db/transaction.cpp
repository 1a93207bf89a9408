#include "db/transaction.hpp"

#include <exception>
#include <stdexcept>

#include "core/ids.hpp"
#include "core/log.hpp"

namespace vl::db {

namespace {
constexpr log::Logger transaction_log("vellora.db");
}  // namespace

Transaction::Transaction(Db& db) : db_(db), uncaught_at_start_(std::uncaught_exceptions()) {
  if (db_.in_transaction()) {
    // The name is made here from hex digits only, so it can be spliced into the statement.
    savepoint_ = "sp_" + random_uuid_hex().substr(0, 12);
    db_.exec("SAVEPOINT " + savepoint_);
  } else {
    // Take the write lock now: two deferred writers can deadlock upgrading their read locks.
    db_.exec("BEGIN IMMEDIATE");
  }
}

Transaction::~Transaction() noexcept(false) {
  if (!open_) return;
  if (std::uncaught_exceptions() > uncaught_at_start_) {
    open_ = false;
    undo();
    return;
  }
  commit();
}

void Transaction::commit() {
  if (!open_) throw std::logic_error("transaction scope already ended");
  open_ = false;
  try {
    db_.exec(nested() ? "RELEASE " + savepoint_ : std::string("COMMIT"));
  } catch (...) {
    // A failed COMMIT leaves the transaction open; close it so the connection stays usable.
    undo();
    throw;
  }
}

void Transaction::rollback() {
  if (!open_) throw std::logic_error("transaction scope already ended");
  open_ = false;
  undo();
}

// Never throws: it runs while another failure is on its way out, and that one must win.
void Transaction::undo() noexcept {
  // SQLite ends the whole transaction by itself after some errors (full disk, I/O).
  if (!db_.in_transaction()) return;
  auto run = [&](const char* verb) {
    try {
      const std::string sql = verb + savepoint_;
      try {
        db_.exec(sql);
      } catch (const std::exception& e) {
        transaction_log.exception("트랜잭션을 되돌리지 못했다", e, {{"statement", sql}});
      }
    } catch (...) {
    }
  };
  if (nested()) {
    run("ROLLBACK TO ");
    run("RELEASE ");
  } else {
    run("ROLLBACK");
  }
}

}  // namespace vl::db
