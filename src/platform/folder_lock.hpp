#pragma once
// One engine per data folder: an exclusive lock held for the life of the process.
//
// The lock is the operating system's on an open lock file, not a pid written down, so it ends with
// the process however the process ends and there is never a stale lock to clear.
// POSIX: `<folder>/engine.lock`, owner-only, opened close-on-exec (the browser child never
// inherits it) and locked with flock(LOCK_EX | LOCK_NB).
// Windows (to add): the same file opened with CreateFileW without FILE_SHARE_* (not inheritable)
// and locked with LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
// ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION mean `held`.
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace vl::platform {

inline constexpr const char* kFolderLockFileName = "engine.lock";

enum class FolderLockFailure {
  held,         // another process holds the folder
  unavailable,  // the lock file cannot be opened or locked (a read-only folder, for one)
};

struct FolderLockError : std::system_error {
  FolderLockError(FolderLockFailure kind_, std::error_code ec, const std::string& what)
      : std::system_error(ec, what), kind(kind_) {}
  FolderLockFailure kind;
};

class FolderLock {
 public:
  // Takes the lock of `folder`, which must exist; throws FolderLockError.
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::intptr_t handle_ = -1;
  std::filesystem::path file_;
};

}  // namespace vl::platform
