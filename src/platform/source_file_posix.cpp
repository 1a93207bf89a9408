/*
 * Opens a regular file without following a final link and does all later reading through that one
 * descriptor. The constructor sorts the outcome into a State and fills handle_, size_ and
 * identity_ only once the opened descriptor itself proves to be a regular file. The reading
 * methods work on handle_ and report bad_file_descriptor when there is none. Reads pass explicit
 * offsets, so they do not depend on the descriptor's position and can be repeated in any order.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/source_file.hpp"

#include "platform/process.hpp"

namespace vl::platform {

namespace {

std::error_code source_errno() {
  return {errno, std::generic_category()};
}

SourceFile::State state_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return SourceFile::State::link;
  if (!S_ISREG(mode)) return SourceFile::State::not_regular;
  return SourceFile::State::open;
}

SourceFile::State state_of_errno(int error) {
  // ENOTDIR means that a part on the way is not a folder, as in "a.txt/b", so nothing can exist at
  // that path.
  if (error == ENOENT || error == ENOTDIR) return SourceFile::State::missing;
  if (error == ELOOP) return SourceFile::State::link;  // O_NOFOLLOW met a link
  return SourceFile::State::failed;
}

// The kernel copies where it can; otherwise the bytes pass through a buffer. Both count.
bool copy_counted(int in, int out, std::int64_t allowance, std::int64_t& copied,
                  std::error_code& ec) {
  // The source offset is kept in in_at, while the null argument below advances the output's own
  // position. If the kernel copy gives up partway, the output already stands behind `copied` bytes
  // and the buffer loop goes on from there.
  off_t in_at = 0;
  while (copied < allowance) {
    // One call asks for at most 1 GiB; a larger file, or a call that copied less than asked,
    // simply takes more rounds.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(allowance - copied, 1 << 30));
    const ssize_t n = ::copy_file_range(in, &in_at, out, nullptr, want, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // These errors are taken to mean that the kernel cannot copy between these two files, so the
    // buffer loop takes over. Others, such as a full disk, end the copy.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      break;
    }
    ec = source_errno();
    return false;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  while (copied < allowance) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(allowance - copied, buffer.size()));
    const ssize_t got = ::pread(in, buffer.data(), want, copied);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      ec = source_errno();
      return false;
    }
    if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      // write_all returns straight after the failed write, so errno still holds its reason.
      ec = source_errno();
      return false;
    }
    copied += got;
  }
  return true;
}

}  // namespace

SourceFile::SourceFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error_ = source_errno();
    state_ = state_of_errno(errno);
    return;
  }
  if (state_of_mode(st.st_mode) != State::open) {
    state_ = state_of_mode(st.st_mode);
    return;
  }
  // O_NONBLOCK: should a FIFO be swapped in after the lstat, opening it must not wait.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = source_errno();
    state_ = state_of_errno(errno);
    return;
  }
  if (::fstat(fd, &st) != 0) {
    // Read before close, which may change errno. state_ keeps its initial value `failed`.
    error_ = source_errno();
    ::close(fd);
    return;
  }
  state_ = state_of_mode(st.st_mode);
  if (state_ != State::open) {
    ::close(fd);
    return;
  }
  handle_ = fd;
  size_ = static_cast<std::int64_t>(st.st_size);
  identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

SourceFile::~SourceFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : state_(other.state_),
      error_(other.error_),
      handle_(std::exchange(other.handle_, -1)),
      size_(other.size_),
      identity_(other.identity_) {
  // The descriptor has moved away, so is_open() must turn false here too.
  other.state_ = State::failed;
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten unclosed; the self-assignment check
    // above keeps us from closing the one we are about to keep.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    state_ = std::exchange(other.state_, State::failed);
    error_ = other.error_;
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    identity_ = other.identity_;
  }
  return *this;
}

std::int64_t SourceFile::current_size(std::error_code& ec) const {
  ec.clear();
  struct stat st {};
  if (handle_ < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  if (::fstat(static_cast<int>(handle_), &st) != 0) {
    ec = source_errno();
    return 0;
  }
  return static_cast<std::int64_t>(st.st_size);
}

std::size_t SourceFile::read_at(std::int64_t offset, char* out, std::size_t n,
                                std::error_code& ec) const {
  ec.clear();
  if (handle_ < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  std::size_t done = 0;
  while (done < n) {
    // pread may return less than asked, so the loop goes on until `n` bytes, the end or an error.
    // With offset 100 and n 50, a first read of 30 is followed by one of 20 at offset 130.
    const ssize_t got = ::pread(static_cast<int>(handle_), out + done, n - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ec = source_errno();
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::int64_t SourceFile::copy_to_new(const std::filesystem::path& to, std::int64_t limit,
                                     std::error_code& ec) const {
  ec.clear();
  if (handle_ < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  const int in = static_cast<int>(handle_);
  // O_EXCL: a name taken since it was chosen must fail rather than lose the photo behind it.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    ec = source_errno();
    return 0;
  }
  // With a limit of 10 the allowance is 11: a source of 10 bytes is kept and returns 10, while one
  // of 500 stops at 11 and its copy is removed.
  std::int64_t copied = 0;
  // One byte past the limit is enough to know the source holds too much.
  if (copy_counted(in, out, limit + 1, copied, ec) && copied <= limit) {
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      ec = source_errno();
    } else {
      // Set after the last write, which would change the modification time again. UTIME_OMIT
      // leaves the access time alone.
      const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      if (::futimens(out, times) != 0) ec = source_errno();
    }
  }
  // close can report a write error that was held back until now; an earlier error keeps
  // precedence.
  if (::close(out) != 0 && !ec) ec = source_errno();
  // Reached only when O_EXCL has created the file, so a file that was there before the call is not
  // removed.
  if (ec || copied > limit) ::unlink(to.c_str());
  return copied;
}

}  // namespace vl::platform
