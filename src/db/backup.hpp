#pragma once
// The copy of the database kept before migrations raise its schema.
#include <filesystem>
#include <optional>
#include <vector>

namespace vl::db {

// Copies the database at `db_path` to `<stem>.pre-<NNNN>.bak` beside it (NNNN the highest pending
// version) with SQLite's online backup, then keeps only the two newest such copies. No copy when
// nothing is pending or the file is missing or empty. A failure is only a warning: a missing copy
// must never keep the application from starting.
std::optional<std::filesystem::path> before_migration(const std::filesystem::path& db_path,
                                                      const std::vector<int>& pending);

}  // namespace vl::db
