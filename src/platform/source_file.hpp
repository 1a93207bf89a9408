#pragma once
// A file the owner pointed at, read through one descriptor from its first check to the last byte
// copied, so that nothing can be swapped in between: not another file, not a link.
//
// POSIX: lstat first, so that a FIFO or a device is never opened (a FIFO would wait for a writer,
// a device may act on being opened); then open(O_NOFOLLOW | O_NONBLOCK) and fstat again on the
// descriptor, which is what every later check and the copy read.
// Windows (to add): CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT, refused unless
// GetFileInformationByHandle names a plain file; the identity is the volume serial number and
// the file index.
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace vl::platform {

// Which file a descriptor reads, however it was reached.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

class SourceFile {
 public:
  enum class State {
    open,
    missing,
    link,         // the path's last part is a link; it was not followed
    not_regular,  // a folder, FIFO, device or socket
    failed,       // anything else; see error()
  };

  // Opens `path` for reading; the state tells whether that worked. Links on the way to the last
  // part are followed as usual: the owner's picture folder may well be one.
  explicit SourceFile(const std::filesystem::path& path);
  ~SourceFile();
  SourceFile(SourceFile&& other) noexcept;
  SourceFile& operator=(SourceFile&& other) noexcept;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  State state() const { return state_; }
  bool is_open() const { return state_ == State::open; }
  const std::error_code& error() const { return error_; }
  // As found when opened.
  std::int64_t size() const { return size_; }
  FileIdentity identity() const { return identity_; }

  // The size now: a file may still be growing.
  std::int64_t current_size(std::error_code& ec) const;
  // Reads up to `n` bytes from `offset`; fewer only at the end of the file.
  std::size_t read_at(std::int64_t offset, char* out, std::size_t n, std::error_code& ec) const;
  // Copies the contents into the new file `to`, which must not exist (an existing file is never
  // overwritten), and gives it the source's modification time. Bytes are counted as they are
  // copied, never taken from an earlier size: when the source holds more than `limit`, copying
  // stops past it, `to` is removed and the count returned is above `limit`. On failure `to` is
  // removed and `ec` tells why.
  std::int64_t copy_to_new(const std::filesystem::path& to, std::int64_t limit,
                           std::error_code& ec) const;

 private:
  State state_ = State::failed;
  std::error_code error_;
  std::intptr_t handle_ = -1;
  std::int64_t size_ = 0;
  FileIdentity identity_;
};

}  // namespace vl::platform
