#pragma once
// The photo store: the engine's own copies of the owner's photos, one directory per folder named
// after the folder's id (never after a shop name, so renaming never loses photos). Every path that
// touches a folder's photos asks `folder_dir`, so a running move of the store stops them all.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::db {
class Db;
}

namespace vl::folders {

class PhotoStore {
 public:
  // `default_root`: the data folder's blogs directory, used unless the owner chose another root.
  explicit PhotoStore(std::filesystem::path default_root);
  PhotoStore(const PhotoStore&) = delete;
  PhotoStore& operator=(const PhotoStore&) = delete;

  // The setting folders.blogsRoot when it holds text, else the default root; created when
  // missing.
  std::filesystem::path blogs_root(db::Db& db) const;
  // The same through a connection of its own; the default root while the database is not ready.
  std::filesystem::path blogs_root() const;
  // The folder's photo directory (not created here). Throws folders.store_moving while the store
  // is being moved, and std::invalid_argument for an id that is not one plain name.
  std::filesystem::path folder_dir(db::Db& db, std::string_view folder_id) const;

  // Refuses every folder directory while it lives: held by the move of the whole store. A second
  // move while one runs is refused with folders.store_moving.
  class Moving {
   public:
    explicit Moving(std::atomic<bool>& flag) : flag_(&flag) {}
    Moving(Moving&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Moving(const Moving&) = delete;
    Moving& operator=(const Moving&) = delete;
    Moving& operator=(Moving&&) = delete;
    ~Moving() {
      if (flag_) flag_->store(false);
    }

   private:
    std::atomic<bool>* flag_;
  };
  [[nodiscard]] Moving moving();
  bool is_moving() const { return moving_.load(); }

 private:
  std::filesystem::path default_root_;
  std::atomic<bool> moving_{false};
};

// "fld_" and 32 lowercase hexadecimal digits: the only names the store gives a folder directory.
bool is_folder_dir_name(std::string_view name);

// At start, before any request: removes the folder directories of the store that no folder row
// names, left by an intake the engine did not live to finish (they are copies; the originals stay
// where the owner keeps them). The root may be a folder the owner chose and keeps other things in:
// only directories whose names are folder ids go, never through a link, and each is logged. The
// names of the removed directories.
std::vector<std::string> remove_stranded_copies(db::Db& db, const PhotoStore& store);

}  // namespace vl::folders
