#pragma once
// Child processes: explicit pipes for the standard streams and chosen extra descriptors; every
// other descriptor of ours is closed in the child, so nothing (the API socket, our stdin/stdout)
// leaks into it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vl::platform {

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  // Full environment of the child; absent = ours.
  std::optional<std::map<std::string, std::string>> env;
  bool pipe_stdin = true;   // else /dev/null
  bool pipe_stdout = true;  // else /dev/null
  bool pipe_stderr = true;  // else /dev/null
  // Pipes for extra descriptors of the child (e.g. 3 and 4): `to_child` means the child reads.
  struct ExtraPipe {
    int child_fd;
    bool to_child;
  };
  std::vector<ExtraPipe> extra_pipes;
};

class Child {
 public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();  // closes our pipe ends; does not kill or wait

  long pid() const { return pid_; }
  std::intptr_t stdin_fd() const { return stdin_; }
  std::intptr_t stdout_fd() const { return stdout_; }
  std::intptr_t stderr_fd() const { return stderr_; }
  // Our end of an extra pipe, by the child's descriptor number; -1 if none.
  std::intptr_t extra_fd(int child_fd) const;

  void close_stdin();
  // Exit code once the child has ended (negative: killed by signal -N); nullopt on time-out.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();
  bool running();
  void terminate();  // polite stop request
  void kill();       // immediate

 private:
  friend Child spawn(const SpawnOptions& options);
  long pid_ = -1;
  std::intptr_t stdin_ = -1, stdout_ = -1, stderr_ = -1;
  std::vector<std::pair<int, std::intptr_t>> extra_;
  std::optional<int> exit_code_;
};

// Throws std::system_error when the program cannot be started.
Child spawn(const SpawnOptions& options);

// Reads up to `n` bytes, waiting at most `timeout`; returns empty string at end of stream and
// nullopt on time-out.
std::optional<std::string> read_some(std::intptr_t fd, std::size_t n,
                                     std::chrono::milliseconds timeout);
bool write_all(std::intptr_t fd, std::string_view data);
void close_fd(std::intptr_t fd);

}  // namespace vl::platform
