#pragma once
// Shared by the .cpp files of this folder only; keeps <sqlite3.h> out of public headers.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "db/connection.hpp"

namespace vl::db::detail {

[[noreturn]] void throw_error(sqlite3* db, int rc);
inline void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw_error(db, rc);
}

// The name handed to sqlite3_open_v2. Absolute, because this SQLite build interprets names that
// start with "file:" as URIs whatever the open flags say, and ":memory:" as a memory database.
std::string filename_for(const std::filesystem::path& file);

struct HandleCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Handle = std::unique_ptr<sqlite3, HandleCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Opens read-write, creating the file (read_only: neither), with extended result codes and no
// pragma set.
Handle open_handle(const std::filesystem::path& file, Access access = Access::read_write);

// Prepares the first statement of `sql` and moves `sql` past it. A null handle means only
// white space and comments were left.
StatementHandle prepare_next(sqlite3* db, std::string_view& sql);

}  // namespace vl::db::detail
