#include "folders/photo_store.hpp"

#include <stdexcept>
#include <string>

#include "core/errors.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "platform/system.hpp"
#include "text/space.hpp"

namespace vl::folders {

namespace {

EngineError store_moving() {
  return EngineError("folders.store_moving",
                     "사진을 다른 폴더로 옮기는 중입니다. 끝난 뒤에 다시 눌러주세요.", 400);
}

// Folder ids become directory names: one plain name, nothing that could climb out of the root.
bool plain_name(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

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
  if (moving_.exchange(true)) throw store_moving();
  return Moving(moving_);
}

}  // namespace vl::folders
