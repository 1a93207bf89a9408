#pragma once
// Starts the built engine as the shell does: three pipes, temporary data folders, the handshake
// read from standard output, stderr collected as JSON lines, stopped by closing standard input.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vl::test {

using nlohmann::json;

struct Handshake {
  int port = 0;
  std::string token;
  long pid = 0;
};
// Parses "VELLORA_READY port=… token=… pid=…"; nullopt if the line has another shape.
std::optional<Handshake> parse_handshake(const std::string& line);

// One server-sent event as received.
struct SseEvent {
  std::string id, event, data;
};

// Reads an event stream on its own thread.
class SseReader {
 public:
  SseReader(int port, std::string token, std::string path,
            std::optional<std::string> last_event_id);
  ~SseReader();
  std::optional<SseEvent> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int status() const;  // 0 until the response headers arrived
  void close();

 private:
  httplib::Client client_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<SseEvent> events_;
  std::string buffer_;
  int status_ = 0;
  bool closed_ = false;
};

class EngineProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added to (or overriding) the defaults
    std::vector<std::string> unset;          // variables removed from the child's environment
    std::vector<std::string> args;
    bool read_stderr = true;  // false: nobody drains the engine's standard error
    bool expect_handshake = true;
    std::chrono::milliseconds handshake_timeout{15000};
  };
  EngineProcess();
  explicit EngineProcess(Options options);
  ~EngineProcess();  // closes stdin and waits; kills if it will not end

  const Handshake& handshake() const { return handshake_; }
  int port() const { return handshake_.port; }
  const std::string& token() const { return handshake_.token; }
  const std::string& first_line() const { return first_line_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // A client that sends the token on every request.
  httplib::Client client() const;
  // A client without the token.
  httplib::Client bare_client() const;
  std::unique_ptr<SseReader> stream(const std::string& path,
                                    std::optional<std::string> last_event_id = std::nullopt) const;

  void send_line(const std::string& line);
  void close_stdin();
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  platform::Child& child() { return child_; }

  // Every JSON line seen on standard error so far (lines that are not JSON are kept as strings).
  std::vector<json> log_lines() const;
  bool wait_for_log(const std::function<bool(const json&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::string stderr_text() const;

 private:
  void start();

  Options options_;
  std::unique_ptr<TempDir> temp_;
  std::filesystem::path data_dir_;
  platform::Child child_;
  Handshake handshake_;
  std::string first_line_;
  std::thread stderr_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<json> lines_;
  std::string stderr_raw_;
};

}  // namespace vl::test
