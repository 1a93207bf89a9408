/*
 * Starts a child with posix_spawn and lets the parent feed, read, signal and reap it. spawn
 * records the descriptor changes as file actions, keeps the parent's pipe ends in the returned
 * Child and closes the child's ends after the call; a write end left open here would keep its
 * reader from seeing end of stream. Child stores the exit code at the first successful wait,
 * because a process can be reaped only once. The free functions move bytes over the raw
 * descriptors and retry when a signal interrupts them.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/pipe_io.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace vl::platform {

namespace {

// Exit code 3 stays 3 and death by SIGKILL (9) becomes -9, so the sign tells the two apart.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

// The members already hold their defaults of -1, so the assignment finds nothing to close before
// it takes over the source.
Child::Child(Child&& o) noexcept {
  *this = std::move(o);
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    // The source is left with -1 in each field, so its destructor closes nothing and its
    // terminate() and kill() do nothing.
    pid_ = std::exchange(o.pid_, -1);
    stdin_ = std::exchange(o.stdin_, -1);
    stdout_ = std::exchange(o.stdout_, -1);
    stderr_ = std::exchange(o.stderr_, -1);
    extra_ = std::move(o.extra_);
    o.extra_.clear();
    exit_code_ = o.exit_code_;
  }
  return *this;
}

Child::~Child() {
  close_fd(stdin_);
  close_fd(stdout_);
  close_fd(stderr_);
  for (auto& [child_fd, fd] : extra_) close_fd(fd);
  stdin_ = stdout_ = stderr_ = -1;
  extra_.clear();
}

std::intptr_t Child::extra_fd(int child_fd) const {
  for (const auto& [c, fd] : extra_) {
    if (c == child_fd) return fd;
  }
  return -1;
}

void Child::close_stdin() {
  // Closing the write end is how the child sees end of stream. The -1 keeps the destructor from
  // closing a number that may belong to another file by then.
  close_fd(stdin_);
  stdin_ = -1;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child still runs, so the loop asks again every 5 ms until the
    // deadline.
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = decode_status(status);
      return exit_code_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    // Checked after waitpid, so a timeout of 0 still asks once; running() relies on that.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Child::wait() {
  if (exit_code_) return *exit_code_;
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  exit_code_ = decode_status(status);
  return *exit_code_;
}

bool Child::running() {
  return pid_ > 0 && !wait_for(std::chrono::milliseconds(0));
}

void Child::terminate() {
  // Once the child has been reaped, the system may give its pid to another process, so a stored
  // exit code blocks the signal.
  if (pid_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

void Child::kill() {
  if (pid_ > 0 && !exit_code_) ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

Child spawn(const SpawnOptions& options) {
  Child child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> child_ends;  // closed in the parent after spawning
  auto cleanup = [&] {
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : child_ends) ::close(fd);
  };

  // For an input the child gets the read end and `ours` the write end; for an output it is the
  // other way round. The dup2 copy on `target` has no close-on-exec flag, so it survives the exec
  // while the original does not.
  auto stream = [&](int target, bool piped, bool child_reads, std::intptr_t& ours) {
    if (!piped) {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       child_reads ? O_RDONLY : O_WRONLY, 0);
      return;
    }
    const PipeEnds ends = make_pipe();
    const int child_end = static_cast<int>(child_reads ? ends.read : ends.write);
    ours = child_reads ? ends.write : ends.read;
    child_ends.push_back(child_end);
    posix_spawn_file_actions_adddup2(&actions, child_end, target);
  };
  try {
    stream(0, options.pipe_stdin, true, child.stdin_);
    stream(1, options.pipe_stdout, false, child.stdout_);
    stream(2, options.pipe_stderr, false, child.stderr_);
    int highest = 2;
    for (const auto& extra : options.extra_pipes) {
      std::intptr_t ours = -1;
      stream(extra.child_fd, true, extra.to_child, ours);
      child.extra_.emplace_back(extra.child_fd, ours);
      // With extra descriptors 3 and 4 this ends at 4, and closing starts at 5.
      highest = std::max(highest, extra.child_fd);
    }
    // Descriptors opened without close-on-exec elsewhere (accepted sockets) stop here too.
    posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
  } catch (...) {
    // Frees the actions and the child's ends; our own ends are closed by the destructor of
    // `child`.
    cleanup();
    throw;
  }

  // argv points into these strings, so all of them are stored before the first pointer is taken; a
  // later push_back could move them. The environment below follows the same order.
  std::vector<std::string> argv_storage;
  argv_storage.push_back(options.program.string());
  for (const auto& a : options.args) argv_storage.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_storage;
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& [k, v] : *options.env) env_storage.push_back(k + "=" + v);
    for (auto& e : env_storage) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever we changed.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  // A signal mask survives exec: if the calling thread blocked SIGTERM, the child would start with
  // it blocked and terminate() would have no effect.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv_storage[0].c_str(), &actions, &attr, argv.data(),
                               options.env ? envp.data() : environ);
  posix_spawnattr_destroy(&attr);
  cleanup();
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv_storage[0]);
  child.pid_ = pid;
  return child;
}

std::optional<std::string> read_some(std::intptr_t fd, std::size_t n,
                                     std::chrono::milliseconds timeout) {
  pollfd p{static_cast<int>(fd), POLLIN, 0};
  int r = 0;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  std::string buf(n, '\0');
  ssize_t got = 0;
  do {
    got = ::read(static_cast<int>(fd), buf.data(), n);
  } while (got < 0 && errno == EINTR);
  // When the writer has closed, poll reports the descriptor ready and read gives 0, so end of
  // stream differs from the nullopt of a time-out.
  if (got <= 0) return std::string();
  buf.resize(static_cast<std::size_t>(got));
  return buf;
}

bool write_all(std::intptr_t fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t w = ::write(static_cast<int>(fd), data.data(), data.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part: if 100 of 150 bytes went out, the next round sends the other 50.
    data.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

void close_fd(std::intptr_t fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
}

}  // namespace vl::platform
