#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

#include "platform/process.hpp"

extern char** environ;

namespace vl::platform {

int local_utc_offset_minutes(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<int>(tm.tm_gmtoff / 60);
}

long process_id() {
  return static_cast<long>(::getpid());
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return p.parent_path();
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    out.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  return out;
}

std::optional<std::string> getenv_str(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void setenv_str(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void set_thread_name(const std::string& name) {
  // Linux allows 15 characters plus the terminator.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void set_cloexec(std::intptr_t fd) {
  const int f = static_cast<int>(fd);
  const int flags = ::fcntl(f, F_GETFD);
  if (flags >= 0) ::fcntl(f, F_SETFD, flags | FD_CLOEXEC);
}

void setup_console_utf8() {
  // A reader that went away must end in an error we handle, not in a signal that kills us.
  ::signal(SIGPIPE, SIG_IGN);
  // POSIX streams are byte streams already; make sure our standard streams never leak to children.
  set_cloexec(0);
  set_cloexec(1);
  set_cloexec(2);
}

std::filesystem::path local_app_data() {
  auto lad = getenv_str("LOCALAPPDATA");
  if (lad && !lad->empty()) return std::filesystem::path(*lad);
  auto home = getenv_str("HOME");
  if (home && !home->empty()) return std::filesystem::path(*home);
  return std::filesystem::current_path();
}

bool relisten(std::intptr_t fd, int backlog) {
  return ::listen(static_cast<int>(fd), backlog) == 0;
}

ParentState probe_parent(long) {
  // The parent watch acts only on Windows; the stdin watch covers POSIX shells.
  return ParentState::alive;
}

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Copies from the current offsets to the end of `in`. The kernel copies within one file system;
// across file systems (or where it refuses) the bytes pass through a buffer.
bool copy_contents(int in, int out, std::error_code& ec) {
  bool kernel = true;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EPERM) {
      kernel = false;
      break;
    }
    ec = last_error();
    return false;
  }
  if (!kernel) {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      const ssize_t got = ::read(in, buffer.data(), buffer.size());
      if (got == 0) return true;
      if (got < 0) {
        if (errno == EINTR) continue;
        ec = last_error();
        return false;
      }
      if (!write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        ec = last_error();
        return false;
      }
    }
  }
  return true;
}

}  // namespace

void copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::error_code& ec) {
  ec.clear();
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ec = last_error();
    return;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    ec = last_error();
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  }
  if (ec) {
    ::close(in);
    return;
  }
  // O_EXCL: a name taken since it was chosen must fail rather than lose the photo behind it.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    ec = last_error();
    ::close(in);
    return;
  }
  if (copy_contents(in, out, ec)) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    if (::futimens(out, times) != 0) ec = last_error();
  }
  if (::close(out) != 0 && !ec) ec = last_error();
  ::close(in);
  if (ec) ::unlink(to.c_str());
}

void fast_exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace vl::platform
