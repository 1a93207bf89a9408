#pragma once
// The configured database of this process and a fresh connection per use.
#include <filesystem>
#include <optional>

#include "db/connection.hpp"
#include "db/migrate.hpp"

namespace vl::db {

// Present beside the database while an engine runs on it; an orderly stop removes it, so finding
// it at start means the last run ended without one (a crash, a kill, a power cut).
std::filesystem::path run_marker_path(const std::filesystem::path& db_path);

// The first half of preparing the database at start: creates its folder, makes the file the
// owner's only (created so, or tightened) and opens it with connect_checked, reading the whole
// file only after a run that did not stop in order, or when `whole_file` asks for it: a large
// database would otherwise hold every request for seconds at each start. A StartRefused
// propagates and the file stays as it was.
Db open_for_start(const std::filesystem::path& db_path, bool whole_file = false);

// The run marker of one engine's run, made at construction. Left in place unless remove() is
// called, so an exception, a crash or a kill leaves it for the next start to find.
class RunMarker {
 public:
  explicit RunMarker(const std::filesystem::path& db_path);
  // The run ended in order.
  void remove();

 private:
  std::filesystem::path path_;
};

// The second half, through the connection open_for_start gave: keeps a pre-migration copy when an
// existing database is about to be raised, applies the migrations and remembers the path. A
// MigrationError propagates and leaves the process unconfigured.
void configure(Db&& db, const std::filesystem::path& migrations_dir = default_migrations_dir());

// Both halves.
void configure(const std::filesystem::path& db_path,
               const std::filesystem::path& migrations_dir = default_migrations_dir());

bool is_configured();
std::optional<std::filesystem::path> configured_path();

// A new connection to the configured database, closed when the returned Db goes out of scope.
// Throws EngineError engine.db_not_ready (503) before configure has finished.
Db connection();

// Back to unconfigured.
void reset_for_tests();

}  // namespace vl::db
