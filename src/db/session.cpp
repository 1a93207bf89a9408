#include "db/session.hpp"

#include <mutex>
#include <vector>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/backup.hpp"
#include "platform/system.hpp"

namespace vl::db {

namespace {

namespace fs = std::filesystem;

// Held for the whole of configure, migrations included.
std::mutex configure_lock;
// Held only to read or set the path, so requests during a migration get 503 instead of waiting.
std::mutex configured_path_lock;
std::optional<fs::path> configured_db;

constexpr log::Logger logger("vellora.db");

}  // namespace

void configure(const fs::path& db_path, const fs::path& migrations_dir) {
  std::lock_guard configuring(configure_lock);
  const fs::path path = fs::absolute(db_path);
  fs::create_directories(path.parent_path());
  std::vector<int> applied;
  {
    Db db = connect(path);
    const auto ledger = applied_migrations(db);
    const auto pending = pending_versions(discover_migrations(migrations_dir), ledger);
    // A fresh installation has nothing to go back to.
    if (!ledger.empty() && !pending.empty()) before_migration(path, pending);
    applied = migrate(db, migrations_dir);
  }
  {
    std::lock_guard lock(configured_path_lock);
    configured_db = path;
  }
  logger.info("DB 준비", {{"path", platform::path_to_utf8(path)}, {"applied", applied}});
}

bool is_configured() {
  std::lock_guard lock(configured_path_lock);
  return configured_db.has_value();
}

std::optional<fs::path> configured_path() {
  std::lock_guard lock(configured_path_lock);
  return configured_db;
}

Db connection() {
  std::optional<fs::path> path = configured_path();
  if (!path) {
    throw EngineError("engine.db_not_ready",
                      "프로그램이 아직 준비 중입니다. 잠시 후 다시 시도해 주세요.", 503);
  }
  return connect(*path);
}

void reset_for_tests() {
  std::lock_guard configuring(configure_lock);
  std::lock_guard lock(configured_path_lock);
  configured_db.reset();
}

}  // namespace vl::db
