/*
 * Prepares the database at start and hands out connections to it afterwards. open_for_start looks
 * for the marker of an earlier run, tightens the files and opens them; configure then migrates
 * through that connection and publishes the path, from which connection() opens a new one per
 * call. The path is the shared state, guarded by its own mutex.
 */
#include "db/session.hpp"

#include <mutex>
#include <vector>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/backup.hpp"
#include "platform/private_files.hpp"
#include "platform/system.hpp"

namespace vl::db {

namespace {

namespace fs = std::filesystem;

// Held for the whole of configure, migrations included.
std::mutex configure_lock;
// Held only to read or set the path, so requests during a migration get 503 instead of waiting.
std::mutex configured_path_lock;
std::optional<fs::path> configured_db;

constexpr log::Logger session_log("vellora.db");

}  // namespace

fs::path run_marker_path(const fs::path& db_path) {
  // Made absolute so that a later change of the working directory does not move the marker. +=
  // adds to the file name without a separator: data.db gives data.db-running.
  fs::path marker = fs::absolute(db_path);
  marker += "-running";
  return marker;
}

Db open_for_start(const fs::path& db_path, bool whole_file) {
  const fs::path path = fs::absolute(db_path);
  std::error_code exists_ec;
  // Has to run before this run's RunMarker is made, or each start would find its own marker and
  // read the whole file. An error while looking counts as no marker.
  const bool unclean = fs::exists(run_marker_path(path), exists_ec);
  if (unclean) {
    session_log.warning("지난 실행이 정상 종료되지 않아 DB 파일 전체를 검사한다",
                        {{"path", platform::path_to_utf8(path)}});
  }
  fs::create_directories(path.parent_path());
  std::error_code ec;
  // A file that cannot be made here is reported by SQLite's open below.
  platform::create_private_file(path, ec);
  // SQLite makes its side files with the database's mode; older ones may still be open to others.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path file = path;
    file += suffix;
    // A side file that cannot be tightened is logged and the start goes on.
    if (platform::make_owner_only(file, ec)) {
      session_log.info("DB 파일을 소유자 전용으로 좁혔다",
                       {{"path", platform::path_to_utf8(file)}});
    } else if (ec) {
      session_log.warning("DB 파일 권한을 좁히지 못했다",
                          {{"path", platform::path_to_utf8(file)}, {"error", ec.message()}});
    }
  }
  return connect_checked(path, Access::read_write,
                         unclean || whole_file ? StartCheck::whole_file : StartCheck::header);
}

// Failing to make the marker is only logged; the next start then cannot tell that this run broke
// off.
RunMarker::RunMarker(const fs::path& db_path) : path_(run_marker_path(db_path)) {
  std::error_code ec;
  platform::create_private_file(path_, ec);
  if (ec) {
    session_log.warning("실행 표시 파일을 만들지 못했다",
                        {{"path", platform::path_to_utf8(path_)}, {"error", ec.message()}});
  }
}

void RunMarker::remove() {
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec) {
    session_log.warning("실행 표시 파일을 지우지 못했다",
                        {{"path", platform::path_to_utf8(path_)}, {"error", ec.message()}});
  }
}

void configure(Db&& db, const fs::path& migrations_dir) {
  std::lock_guard configuring(configure_lock);
  // Copied before the move below takes the connection away.
  const fs::path path = db.path();
  std::vector<int> applied;
  {
    // The inner scope closes the migrating connection before the path is published.
    Db open = std::move(db);
    const auto ledger = applied_migrations(open);
    const auto pending = pending_versions(discover_migrations(migrations_dir), ledger);
    // A fresh installation has nothing to go back to.
    if (!ledger.empty() && !pending.empty()) before_migration(path, pending);
    applied = migrate(open, migrations_dir);
  }
  {
    // Reached only when migrate returned, so connection() never gets the path of a half-migrated
    // database from this call.
    std::lock_guard lock(configured_path_lock);
    configured_db = path;
  }
  session_log.info("DB 준비", {{"path", platform::path_to_utf8(path)}, {"applied", applied}});
}

void configure(const fs::path& db_path, const fs::path& migrations_dir) {
  configure(open_for_start(db_path), migrations_dir);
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
  // Takes a copy under the lock and connects after releasing it, so a slow open does not hold up
  // other callers.
  std::optional<fs::path> path = configured_path();
  if (!path) {
    throw EngineError("engine.db_not_ready",
                      "프로그램이 아직 준비 중입니다. 잠시 후 다시 시도해 주세요.", 503);
  }
  return connect(*path);
}

void reset_for_tests() {
  // Takes the two locks in the same order as configure, so they cannot deadlock.
  std::lock_guard configuring(configure_lock);
  std::lock_guard lock(configured_path_lock);
  configured_db.reset();
}

}  // namespace vl::db
