/*
 * Runs the engine as a child process in a temporary folder with a filtered environment, and reads
 * the port and token from its first output line. Clients and event streams for tests are built
 * from that handshake. One thread collects standard error and each SseReader has a thread for its
 * stream; both hand results over under a mutex and wake waiters through a condition variable. On
 * destruction the child's input is closed first, and it is killed only if it does not exit in
 * time.
 */
#include "support/engine_process.hpp"

#include <csignal>
#include <sstream>
#include <stdexcept>

#include "platform/system.hpp"
#include "support/paths.hpp"

namespace vl::test {

// Accepts exactly four parts: "VELLORA_READY port=8080 token=abc pid=42" gives 8080, "abc" and 42.
// A fifth word refuses the line.
std::optional<Handshake> parse_handshake(const std::string& line) {
  std::istringstream in(line);
  std::string prefix, port, token, pid, extra;
  if (!(in >> prefix >> port >> token >> pid) || (in >> extra)) return std::nullopt;
  if (prefix != "VELLORA_READY" || port.rfind("port=", 0) != 0 || token.rfind("token=", 0) != 0 ||
      pid.rfind("pid=", 0) != 0) {
    return std::nullopt;
  }
  // Exactly one blank between the parts.
  if (line != prefix + " " + port + " " + token + " " + pid) return std::nullopt;
  // stoi and stol throw when there are no digits or the number is out of range; such a line counts
  // as no handshake.
  try {
    Handshake h;
    h.port = std::stoi(port.substr(5));
    h.token = token.substr(6);
    h.pid = std::stol(pid.substr(4));
    return h;
  } catch (...) {
    return std::nullopt;
  }
}

// The request runs on a thread that uses this object's members, so the object must stay in place
// until close() has joined it.
SseReader::SseReader(int port, std::string token, std::string path,
                     std::optional<std::string> last_event_id)
    : client_("127.0.0.1", port) {
  client_.set_read_timeout(60, 0);
  httplib::Headers headers{{"X-VL-Token", token}, {"Accept", "text/event-stream"}};
  if (last_event_id) headers.emplace("Last-Event-ID", *last_event_id);
  thread_ = std::thread([this, path, headers] {
    client_.Get(
        path, headers,
        [this](const httplib::Response& r) {
          std::lock_guard lock(mutex_);
          status_ = r.status;
          cv_.notify_all();
          return true;
        },
        [this](const char* data, size_t len) {
          std::lock_guard lock(mutex_);
          // Returning false makes httplib abandon the request, which lets the thread end after
          // close().
          if (closed_) return false;
          buffer_.append(data, len);
          // Events end with a blank line.
          for (;;) {
            // A chunk may stop anywhere, so an unfinished event waits in the buffer. From "id:
            // 3\ndata: a\n\nda" one event is taken and "da" stays for the next chunk.
            const auto end = buffer_.find("\n\n");
            if (end == std::string::npos) break;
            std::string block = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            SseEvent ev;
            // Stays false for a block of comment lines alone, such as a keep-alive, which then
            // queues no event.
            bool any = false;
            std::istringstream lines(block);
            std::string l;
            while (std::getline(lines, l)) {
              if (l.empty() || l[0] == ':') continue;
              const auto colon = l.find(':');
              const std::string field = l.substr(0, colon);
              std::string value = colon == std::string::npos ? "" : l.substr(colon + 1);
              // Only one blank after the colon is dropped; further ones belong to the value.
              if (!value.empty() && value[0] == ' ') value.erase(0, 1);
              if (field == "data") {
                // Several data lines form one value: "a" and then "b" give "a\nb".
                ev.data += (any && !ev.data.empty() ? "\n" : "") + value;
                any = true;
              } else if (field == "id") {
                ev.id = value;
                any = true;
              } else if (field == "event") {
                ev.event = value;
                any = true;
              }
            }
            if (any) events_.push_back(std::move(ev));
          }
          cv_.notify_all();
          return true;
        });
    // Reached however the request ended, a failed connection included, so next() does not wait out
    // its timeout on a dead stream.
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  });
}

SseReader::~SseReader() {
  close();
}

// Events queued before the stream closed are still handed out; nothing comes back only on a
// timeout or once a closed stream is drained.
std::optional<SseEvent> SseReader::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, timeout, [&] { return !events_.empty() || closed_; });
  if (events_.empty()) return std::nullopt;
  SseEvent ev = std::move(events_.front());
  events_.pop_front();
  return ev;
}

int SseReader::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// The lock is released before the join because the thread needs it to finish; holding it would
// deadlock. A second call, as from the destructor, finds nothing left to join.
void SseReader::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  client_.stop();
  if (thread_.joinable()) thread_.join();
}

EngineProcess::EngineProcess() : EngineProcess(Options{}) {}

EngineProcess::EngineProcess(Options options) : options_(std::move(options)) {
  start();
}

void EngineProcess::start() {
  // Writing to a child that has exited then fails with an error instead of ending the test
  // process. The setting holds for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  temp_ = std::make_unique<TempDir>("vl-engine");
  data_dir_ = temp_->path() / "data";

  std::map<std::string, std::string> env;
  // Inherited VL_ variables are dropped, so the settings of the machine running the tests do not
  // reach the engine.
  for (const auto& [k, v] : platform::environment()) {
    if (k.rfind("VL_", 0) != 0) env[k] = v;
  }
  env["VL_DATA_DIR"] = data_dir_.string();
  env["VL_BLOGS_DIR"] = (temp_->path() / "blogs").string();
  env["HOME"] = temp_->path().string();
  // The start-up selector and notice fetches must never leave the machine: a closed loopback
  // port refuses them.
  env["VL_SELECTORS_URL"] = "https://127.0.0.1:9/selectors";
  env["VL_NOTICES_URL"] = "https://127.0.0.1:9/notices";
  // The order decides who wins: a test's values replace the defaults above, and `unset` removes a
  // name whoever set it.
  for (const auto& [k, v] : options_.env) env[k] = v;
  for (const auto& k : options_.unset) env.erase(k);
  if (env.count("VL_DATA_DIR")) data_dir_ = env["VL_DATA_DIR"];

  platform::SpawnOptions so;
  so.program = test::engine_binary();
  so.args = options_.args;
  so.env = env;
  child_ = platform::spawn(so);

  if (options_.read_stderr) {
    const auto fd = child_.stderr_fd();
    stderr_thread_ = std::thread([this, fd] {
      std::string pending;
      for (;;) {
        auto chunk = platform::read_some(fd, 65536, std::chrono::milliseconds(200));
        if (!chunk) continue;
        // An empty chunk ends the loop, while no chunk at all only means another try.
        if (chunk->empty()) break;
        std::lock_guard lock(mutex_);
        stderr_raw_ += *chunk;
        pending += *chunk;
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          std::string line = pending.substr(0, nl);
          pending.erase(0, nl + 1);
          // A line that is not JSON is kept as a JSON string, so lines_ holds every finished line
          // in order. An unfinished last line is found only in stderr_raw_.
          auto j = json::parse(line, nullptr, false);
          lines_.push_back(j.is_discarded() ? json(line) : j);
        }
        cv_.notify_all();
      }
    });
  }

  // The handshake: everything up to the first line end on standard output.
  const auto deadline = std::chrono::steady_clock::now() + options_.handshake_timeout;
  std::string out;
  while (out.find('\n') == std::string::npos) {
    // Each read gets only the time left until the one deadline, so output that trickles in cannot
    // stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto chunk = platform::read_some(child_.stdout_fd(), 4096, left);
    if (!chunk || chunk->empty()) break;
    out += *chunk;
  }
  const auto nl = out.find('\n');
  first_line_ = nl == std::string::npos ? out : out.substr(0, nl);
  if (options_.expect_handshake) {
    auto h = parse_handshake(first_line_);
    if (!h) {
      throw std::runtime_error("no handshake from the engine: [" + first_line_ +
                               "] stderr: " + stderr_text());
    }
    handshake_ = *h;
  }
}

// The child gets ten seconds to exit after its input closes. The stderr thread is joined last,
// since it runs until its pipe reports the end.
EngineProcess::~EngineProcess() {
  close_stdin();
  if (!wait_exit(std::chrono::seconds(10))) {
    child_.kill();
    child_.wait();
  }
  if (stderr_thread_.joinable()) stderr_thread_.join();
}

httplib::Client EngineProcess::client() const {
  httplib::Client c("127.0.0.1", handshake_.port);
  c.set_default_headers({{"X-VL-Token", handshake_.token}});
  c.set_read_timeout(30, 0);
  return c;
}

httplib::Client EngineProcess::bare_client() const {
  httplib::Client c("127.0.0.1", handshake_.port);
  c.set_read_timeout(30, 0);
  return c;
}

std::unique_ptr<SseReader> EngineProcess::stream(const std::string& path,
                                                 std::optional<std::string> last_event_id) const {
  return std::make_unique<SseReader>(handshake_.port, handshake_.token, path,
                                     std::move(last_event_id));
}

void EngineProcess::send_line(const std::string& line) {
  platform::write_all(child_.stdin_fd(), line + "\n");
}

void EngineProcess::close_stdin() {
  child_.close_stdin();
}

std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds timeout) {
  return child_.wait_for(timeout);
}

std::vector<json> EngineProcess::log_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Lines already collected count too. `pred` runs with the lock held, so it must not call
// log_lines() or stderr_text(), which take the same lock.
bool EngineProcess::wait_for_log(const std::function<bool(const json&)>& pred,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_) {
      if (pred(l)) return true;
    }
    return false;
  });
}

std::string EngineProcess::stderr_text() const {
  std::lock_guard lock(mutex_);
  return stderr_raw_;
}

}  // namespace vl::test
