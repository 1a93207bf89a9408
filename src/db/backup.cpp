/*
 * Saves a copy of the database before pending migrations run and keeps the number of such copies
 * small. before_migration() copies into a partial file, renames it to its final name and then
 * prunes older copies, so a failed copy does not cost an existing one. A failed copy is logged,
 * not raised, and gives the same empty result as having nothing to copy.
 */
#include "db/backup.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/sqlite_detail.hpp"
#include "platform/system.hpp"

namespace vl::db {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopiesKept = 2;

constexpr log::Logger backup_log("vellora.db.backup");

// `<stem>.pre-NNNN.bak`; only names this code makes, so nothing else in the folder is deleted.
bool is_copy_name(std::string_view name, std::string_view stem) {
  // For the stem "app", "app.pre-0012.bak" passes. The length test comes first and makes sure that
  // exactly four characters lie between prefix and suffix.
  const std::string prefix = std::string(stem) + ".pre-";
  constexpr std::string_view kSuffix = ".bak";
  if (name.size() != prefix.size() + 4 + kSuffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view digits = name.substr(prefix.size(), 4);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The WAL may hold writes that a plain file copy would miss; the backup API reads through it.
void copy_database(const fs::path& source_path, const fs::path& target_path) {
  Db source = connect(source_path);
  // No pragma on the target: it is written once and closed.
  detail::Handle target = detail::open_handle(target_path);
  sqlite3_busy_timeout(target.get(), 5000);
  sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", source.handle(), "main");
  if (!backup) detail::throw_error(target.get(), sqlite3_errcode(target.get()));
  const int step_rc = sqlite3_backup_step(backup, -1);
  // Finish has to run after a failed step as well, since it releases the backup object; the step's
  // code is kept for the test below.
  const int finish_rc = sqlite3_backup_finish(backup);
  if (finish_rc != SQLITE_OK) detail::throw_error(target.get(), finish_rc);
  // A busy or locked database fails the step but is not reported by finish, so without this test
  // an incomplete copy would pass as done.
  if (step_rc != SQLITE_DONE) throw SqliteError(step_rc, sqlite3_errstr(step_rc));
}

void prune(const fs::path& folder, const std::string& stem) {
  std::vector<std::pair<std::string, fs::path>> copies;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = platform::path_to_utf8(it->path().filename());
    if (is_copy_name(name, stem)) copies.emplace_back(std::move(name), it->path());
  }
  // Four padded digits make text order the version order: 0009 sorts before 0010.
  std::sort(copies.begin(), copies.end());
  if (copies.size() <= kCopiesKept) return;
  // Of four copies the first two go, as 0 + 2 and 1 + 2 are below 4. Adding on the left avoids an
  // unsigned subtraction.
  for (std::size_t i = 0; i + kCopiesKept < copies.size(); ++i) {
    const fs::path& old = copies[i].second;
    try {
      fs::remove(old);
    } catch (const std::exception& e) {
      backup_log.log(log::Level::warning, "옛 사본을 지우지 못했다",
                     {{"path", platform::path_to_utf8(old)}, {"error", exception_type_name(e)}},
                     &e);
    }
  }
}

}  // namespace

std::optional<fs::path> before_migration(const fs::path& db_path, const std::vector<int>& pending) {
  if (pending.empty()) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(db_path, ec);
  // A missing or empty file holds nothing to save, so no copy is made for it.
  if (ec || size == 0) return std::nullopt;

  const std::string stem = platform::path_to_utf8(db_path.stem());
  // The name carries the highest pending version: {12, 13} on "app.db" gives "app.pre-0013.bak".
  const int newest = *std::max_element(pending.begin(), pending.end());
  const fs::path folder = db_path.has_parent_path() ? db_path.parent_path() : fs::path(".");
  const fs::path target =
      folder / platform::path_from_utf8(fmt::format("{}.pre-{:04d}.bak", stem, newest));
  // Written under a temporary name and renamed, so a copy that fails half-way never looks whole.
  fs::path partial = target;
  partial += ".partial";
  try {
    fs::remove(partial);
    copy_database(db_path, partial);
    // Rename replaces a copy of the same name, so a repeated attempt at one migration leaves a
    // single file.
    fs::rename(partial, target);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    backup_log.log(log::Level::warning, "마이그레이션 전 사본을 만들지 못했다",
                   {{"target", platform::path_to_utf8(target)}, {"error", exception_type_name(e)}},
                   &e);
    return std::nullopt;
  }
  prune(folder, stem);
  backup_log.info("마이그레이션 전 사본", {{"path", platform::path_to_utf8(target)}});
  return target;
}

}  // namespace vl::db
