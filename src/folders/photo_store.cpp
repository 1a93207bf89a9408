/*
 * Resolves where the owner's photo copies live and clears out directories that no folder row
 * names. blogs_root picks the root, from the setting or the default, and creates it; folder_dir
 * checks the id and joins it to that root. The atomic moving_ is shared state: while a Moving
 * guard holds it, folder_dir throws instead of giving out a path. remove_stranded_copies goes
 * through blogs_root and matches directory names against the blog_folders table.
 */
#include "folders/photo_store.hpp"

#include <stdexcept>
#include <string>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "platform/system.hpp"
#include "text/space.hpp"

namespace vl::folders {

namespace {

constexpr log::Logger photo_store_log("vellora.folders");

EngineError store_moving() {
  return EngineError("folders.store_moving",
                     "사진을 다른 폴더로 옮기는 중입니다. 끝난 뒤에 다시 눌러주세요.", 400);
}

// Folder ids become directory names: one plain name, nothing that could climb out of the root.
bool plain_name(std::string_view id) {
  // An empty id joined to the root would name the root itself, the directory of every folder.
  if (id.empty()) return false;
  for (char c : id) {
    // Dots and both separators are outside this set, so neither ".." nor a nested path gets
    // through.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// An existing directory is left alone; one that cannot be made throws filesystem_error, which
// blogs_root passes on.
std::filesystem::path created(std::filesystem::path root) {
  std::filesystem::create_directories(root);
  return root;
}

}  // namespace

PhotoStore::PhotoStore(std::filesystem::path default_root)
    : default_root_(std::move(default_root)) {}

std::filesystem::path PhotoStore::blogs_root(db::Db& db) const {
  const auto chosen = db::repo::settings::get_value(db, "folders.blogsRoot");
  if (chosen.is_string()) {
    // A setting of nothing but white space counts as unset and falls through to the default root.
    const std::string_view text = text::trim(chosen.get_ref<const std::string&>());
    if (!text.empty()) return created(platform::path_from_utf8(text));
  }
  return created(default_root_);
}

std::filesystem::path PhotoStore::blogs_root() const {
  if (!db::is_configured()) return created(default_root_);
  db::Db db = db::connection();
  return blogs_root(db);
}

std::filesystem::path PhotoStore::folder_dir(db::Db& db, std::string_view folder_id) const {
  if (moving_.load()) throw store_moving();
  if (!plain_name(folder_id)) {
    throw std::invalid_argument("folder id is not a plain name: " + std::string(folder_id));
  }
  return blogs_root(db) / platform::path_from_utf8(folder_id);
}

PhotoStore::Moving PhotoStore::moving() {
  // exchange tests and sets in one step, so of two simultaneous moves exactly one gets the guard.
  // The refused call leaves the flag true, as the running move still needs it.
  if (moving_.exchange(true)) throw store_moving();
  return Moving(moving_);
}

bool is_folder_dir_name(std::string_view name) {
  constexpr std::string_view prefix = "fld_";
  if (name.size() != prefix.size() + 32 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Must run before any intake: a directory whose row is not written yet looks just like a stranded
// one and would be deleted.
std::vector<std::string> remove_stranded_copies(db::Db& db, const PhotoStore& store) {
  namespace fs = std::filesystem;
  const fs::path root = store.blogs_root(db);
  // Gathered first: a directory is not changed while it is being read.
  std::vector<fs::path> stranded;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (!is_folder_dir_name(name)) continue;
    // is_directory follows links, so is_symlink has to be asked first.
    std::error_code kind_ec;
    // A link is the owner's (the store never makes one), whatever its name; so is a file.
    if (it->is_symlink(kind_ec) || !it->is_directory(kind_ec)) continue;
    if (db.scalar<std::int64_t>("SELECT count(*) FROM blog_folders WHERE id = ?", {name}) == 0) {
      stranded.push_back(it->path());
    }
  }
  // A failed listing ends the loop but not the function: what was gathered before the error is
  // still removed.
  if (ec) {
    photo_store_log.warning("사진 보관 폴더를 읽지 못했다",
                            {{"path", platform::path_to_utf8(root)}, {"error", ec.message()}});
  }
  std::vector<std::string> removed;
  for (const auto& dir : stranded) {
    const std::string name = platform::path_to_utf8(dir.filename());
    std::error_code rm_ec;
    const auto entries = fs::remove_all(dir, rm_ec);
    // On failure remove_all returns no usable count, so the error is checked before entries is
    // logged. The directory is left out of the result, and a later call can try it again.
    if (rm_ec) {
      photo_store_log.warning("남은 사진 복사본을 지우지 못했다",
                              {{"folderId", name}, {"error", rm_ec.message()}});
      continue;
    }
    photo_store_log.info("행 없이 남은 사진 복사본을 지웠다",
                         {{"folderId", name},
                          {"path", platform::path_to_utf8(dir)},
                          {"entries", static_cast<std::int64_t>(entries)}});
    removed.push_back(name);
  }
  return removed;
}

}  // namespace vl::folders
