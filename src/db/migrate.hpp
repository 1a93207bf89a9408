#pragma once
// Numbered SQL migrations and their ledger `schema_migrations`.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"

namespace vl::db {

// One migration file: `name` is the file name without ".sql", `sql` its text as read.
struct Migration {
  int version = 0;
  std::string name;
  std::string sql;
  std::string checksum;
};

// The runner cannot go on safely; the message says why.
struct MigrationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The `migrations` folder of the shipped data.
std::filesystem::path default_migrations_dir();

// SHA-256 of the text with CR LF turned into LF and surrounding white space removed, so that a
// file whose line ends were converted keeps its checksum.
std::string migration_checksum(std::string_view text);

// The `NNNN_name.sql` files of `dir` in ascending version order.
std::vector<Migration> discover_migrations(
    const std::filesystem::path& dir = default_migrations_dir());

// Version → checksum; creates the ledger table first when it is missing.
std::map<int, std::string> applied_migrations(Db& db);

// Versions of `found` that the ledger does not hold, ascending.
std::vector<int> pending_versions(const std::vector<Migration>& found,
                                  const std::map<int, std::string>& applied);

// Cuts a migration into statements with SQLite's own completeness test, so semicolons inside
// literals, comments and trigger bodies do not split.
std::vector<std::string> split_statements(std::string_view sql);

// Applies every pending migration, each in its own transaction together with its ledger row;
// returns the versions applied now, ascending.
std::vector<int> migrate(Db& db, const std::filesystem::path& dir = default_migrations_dir());

}  // namespace vl::db
