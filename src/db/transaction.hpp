#pragma once
// The write scope: the outermost scope is BEGIN IMMEDIATE … COMMIT, nested scopes are savepoints.
#include <string>
#include <type_traits>
#include <utility>

#include "db/connection.hpp"

namespace vl::db {

// Commits (or releases its savepoint) when the scope ends normally and rolls back when it is left
// by an exception, letting that exception continue. A nested scope that fails undoes only its own
// writes, so the outer scope decides whether the rest is kept.
class Transaction {
 public:
  explicit Transaction(Db& db);
  // Throws a commit failure, but only when the scope is not already unwinding.
  ~Transaction() noexcept(false);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Ends the scope now and surfaces a commit failure here; the destructor then does nothing.
  void commit();
  // Ends the scope now, undoing its writes.
  void rollback();
  bool nested() const { return !savepoint_.empty(); }

 private:
  void undo() noexcept;

  Db& db_;
  std::string savepoint_;
  int uncaught_at_start_;
  bool open_ = true;
};

// Runs `body` (taking Db& or nothing) in a scope and returns its result.
template <class F>
auto transaction(Db& db, F&& body) {
  Transaction tx(db);
  if constexpr (std::is_invocable_v<F&&, Db&>) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&&, Db&>>) {
      std::forward<F>(body)(db);
      tx.commit();
    } else {
      auto result = std::forward<F>(body)(db);
      tx.commit();
      return result;
    }
  } else {
    if constexpr (std::is_void_v<std::invoke_result_t<F&&>>) {
      std::forward<F>(body)();
      tx.commit();
    } else {
      auto result = std::forward<F>(body)();
      tx.commit();
      return result;
    }
  }
}

}  // namespace vl::db
