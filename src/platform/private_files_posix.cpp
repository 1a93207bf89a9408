/*
 * Creates owner-only folders and files, tightens existing ones and tests write access through
 * direct POSIX calls. The final folder or file gets its mode from the creating call itself, so it
 * never exists with wider access. Errors come from errno, and functions with an `ec` clear it
 * first, so an old error cannot pass for a new one.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/private_files.hpp"

namespace vl::platform {

namespace {

namespace fs = std::filesystem;

void set_from_errno(std::error_code& ec) {
  ec.assign(errno, std::generic_category());
}

}  // namespace

void restrict_new_files() {
  ::umask(S_IRWXG | S_IRWXO);
}

void create_private_folder(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  // "a/b/" names the folder b.
  const fs::path target = folder.has_filename() ? folder : folder.parent_path();
  // Missing parents get the ordinary mode under the current umask; only the last folder is
  // restricted here.
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return;
  }
  if (::mkdir(target.c_str(), S_IRWXU) == 0) return;
  if (errno != EEXIST) {
    set_from_errno(ec);
    return;
  }
  // EEXIST also comes back for a plain file. stat follows links, so a link to a folder is
  // accepted.
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    set_from_errno(ec);
  } else if (!S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
}

void create_private_file(const fs::path& file, std::error_code& ec) {
  ec.clear();
  // O_EXCL turns an existing name into EEXIST, which counts as success below.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    set_from_errno(ec);
  }
}

std::error_code folder_write_refusal(const fs::path& folder) {
  // The effective ids, which are the ones that create files.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
  return {errno, std::generic_category()};
}

bool make_owner_only(const fs::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) set_from_errno(ec);
    return false;
  }
  // Mode 0640 leaves 0040 here and becomes 0600; mode 0400 leaves nothing and is not touched.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
  if (::chmod(path.c_str(), st.st_mode & S_IRWXU) != 0) {
    set_from_errno(ec);
    return false;
  }
  return true;
}

}  // namespace vl::platform
