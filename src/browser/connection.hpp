#pragma once
// The DevTools pipe: one reader thread splits NUL-framed JSON, answers waiting calls by id and
// hands events (with their flattened session id) to one handler. The descriptors stay owned by
// the caller, who must keep them open until the connection is destroyed.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vl::browser::detail {

using json = nlohmann::json;

struct Reply {
  enum class Kind { ok, error, target_closed, target_crashed, browser_closed };
  Kind kind = Kind::ok;
  json result;
  std::string error;  // the browser's error text
};

class Connection {
 public:
  struct Hooks {
    // Runs on the reader thread; must not block on browser replies.
    std::function<void(const std::string& session, const std::string& method, json& params)> event;
    // Runs once on the reader thread after the pipe ended.
    std::function<void()> closed;
    // Asked when the pipe is quiet; false ends the connection even without end of stream.
    std::function<bool()> peer_alive;
  };
  using Callback = std::function<void(Reply&)>;

  Connection(std::intptr_t read_fd, std::intptr_t write_fd, Hooks hooks);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends and waits. Throws BrowserClosedError, TargetClosedError, ProtocolError or TimeoutError.
  json call(const std::string& session, const std::string& method, json params,
            std::chrono::milliseconds timeout);
  // Sends; `done` runs once with the reply, on the reader thread (at once when already closed).
  void call_async(const std::string& session, const std::string& method, json params,
                  Callback done = {});
  // Ends every call waiting on `session`, now and later.
  void fail_session(const std::string& session, Reply::Kind why);
  bool closed() const { return closed_; }
  // Stops reading and ends every waiting call with BrowserClosedError. Not from the reader.
  void close();

 private:
  struct Pending {
    std::string session;
    Callback done;
  };
  std::int64_t send(const std::string& session, const std::string& method, json params,
                    Callback done);
  void read_loop();
  void dispatch(std::string_view text);
  void complete(std::int64_t id, Reply reply);
  void fail_all();

  std::intptr_t read_fd_;
  std::intptr_t write_fd_;
  Hooks hooks_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> next_id_{1};
  std::mutex write_mutex_;
  std::mutex pending_mutex_;
  std::map<std::int64_t, Pending> pending_;
  std::map<std::string, Reply::Kind> dead_sessions_;
  std::thread reader_;
};

// The replies to a group of commands sent together: `each` sees every reply (an error names its
// command) and `done` runs once, after the last. Replies may arrive while commands are still being
// added; seal() says the group is complete, so only the code that sends the commands counts them.
class ReplyBatch : public std::enable_shared_from_this<ReplyBatch> {
 public:
  ReplyBatch(Connection::Callback each, std::function<void()> done);
  // The callback to send one more command of the group with. Only before seal().
  Connection::Callback add(std::string method);
  // Called once, after the last add().
  void seal();

 private:
  void settle();

  Connection::Callback each_;
  std::function<void()> done_;
  std::atomic<int> open_{1};  // commands without their reply, plus one until sealed
};

// Converts a reply into its result or the matching exception.
json unwrap(const std::string& method, Reply& reply);

}  // namespace vl::browser::detail
