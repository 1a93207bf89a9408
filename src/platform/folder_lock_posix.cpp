/*
 * Opens the data folder's lock file, creating it if needed, takes a non-blocking exclusive flock
 * and keeps the descriptor in handle_, where -1 means no lock; moving hands it over.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder_lock.hpp"

namespace vl::platform {

namespace {

void release(std::intptr_t handle) {
  // Closing the only descriptor of the open file ends its lock.
  if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) : file_(folder / kFolderLockFileName) {
  int fd = -1;
  do {
    // O_NOFOLLOW makes the open fail if the lock file's name is a symbolic link.
    fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw FolderLockError(FolderLockFailure::unavailable, {errno, std::generic_category()},
                          "open " + file_.string());
  }
  int rc = -1;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Saved first because close may overwrite errno, which decides between held and unavailable.
    const int error = errno;
    ::close(fd);
    throw FolderLockError(
        error == EWOULDBLOCK ? FolderLockFailure::held : FolderLockFailure::unavailable,
        {error, std::generic_category()}, "lock " + file_.string());
  }
  handle_ = fd;
}

FolderLock::~FolderLock() {
  release(handle_);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), file_(std::move(other.file_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far ends before the other is taken over; the source is left at -1, so its
    // destructor closes nothing.
    release(handle_);
    handle_ = std::exchange(other.handle_, -1);
    file_ = std::move(other.file_);
  }
  return *this;
}

}  // namespace vl::platform
