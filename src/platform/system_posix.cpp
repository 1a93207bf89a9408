#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/system.hpp"

extern char** environ;

namespace vl::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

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

void fast_exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace vl::platform
