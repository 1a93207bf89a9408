#include "browser/connection.hpp"

#include <future>
#include <memory>
#include <vector>

#include "browser/errors.hpp"
#include "browser/message.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace vl::browser::detail {

namespace {
constexpr log::Logger connection_log("vellora.browser.pipe");
constexpr std::size_t kReadChunk = 1 << 16;
constexpr std::chrono::milliseconds kQuietPoll{200};
}  // namespace

json unwrap(const std::string& method, Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::ok:
      return std::move(reply.result);
    case Reply::Kind::error:
      // A session that vanished between our send and its answer is a closed target.
      if (reply.error.find("ession with given id not found") != std::string::npos ||
          reply.error.find("No session with given id") != std::string::npos) {
        throw TargetClosedError();
      }
      throw ProtocolError(method, reply.error);
    case Reply::Kind::target_closed:
      throw TargetClosedError();
    case Reply::Kind::target_crashed:
      throw TargetClosedError(TargetClosedError::Reason::crashed);
    case Reply::Kind::browser_closed:
      throw BrowserClosedError();
  }
  throw BrowserClosedError();
}

ReplyBatch::ReplyBatch(Connection::Callback each, std::function<void()> done)
    : each_(std::move(each)), done_(std::move(done)) {}

Connection::Callback ReplyBatch::add(std::string method) {
  ++open_;
  return [self = shared_from_this(), method = std::move(method)](Reply& r) {
    if (r.kind == Reply::Kind::error) r.error = method + ": " + r.error;
    if (self->each_) self->each_(r);
    self->settle();
  };
}

void ReplyBatch::seal() {
  settle();
}

void ReplyBatch::settle() {
  if (--open_ == 0 && done_) done_();
}

Connection::Connection(std::intptr_t read_fd, std::intptr_t write_fd, Hooks hooks)
    : read_fd_(read_fd), write_fd_(write_fd), hooks_(std::move(hooks)) {
  reader_ = std::thread([this] { read_loop(); });
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  stop_ = true;
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  fail_all();
}

json Connection::call(const std::string& session, const std::string& method, json params,
                      std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  const std::int64_t id = send(session, method, std::move(params),
                               [promise](Reply& r) { promise->set_value(std::move(r)); });
  if (future.wait_for(timeout) == std::future_status::timeout) {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
    throw TimeoutError("Timeout " + std::to_string(timeout.count()) +
                       "ms exceeded waiting for the browser to answer " + method);
  }
  Reply reply = future.get();
  return unwrap(method, reply);
}

void Connection::call_async(const std::string& session, const std::string& method, json params,
                            Callback done) {
  send(session, method, std::move(params), std::move(done));
}

std::int64_t Connection::send(const std::string& session, const std::string& method, json params,
                              Callback done) {
  const std::int64_t id = next_id_++;
  Reply refused;
  refused.kind = Reply::Kind::browser_closed;
  {
    std::lock_guard lock(pending_mutex_);
    if (closed_) {
      // Answered below, outside the lock.
    } else if (auto dead = dead_sessions_.find(session); dead != dead_sessions_.end()) {
      refused.kind = dead->second;
    } else {
      pending_.emplace(id, Pending{session, std::move(done)});
      done = nullptr;
      refused.kind = Reply::Kind::ok;
    }
  }
  if (refused.kind != Reply::Kind::ok) {
    if (done) done(refused);
    return id;
  }
  json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) msg["sessionId"] = session;
  std::string text = msg.dump(-1, ' ', false, json::error_handler_t::replace);
  text.push_back('\0');
  bool written = false;
  {
    std::lock_guard lock(write_mutex_);
    written = !closed_ && platform::write_all(write_fd_, text);
  }
  if (!written) {
    Reply r;
    r.kind = Reply::Kind::browser_closed;
    complete(id, std::move(r));
  }
  return id;
}

void Connection::fail_session(const std::string& session, Reply::Kind why) {
  std::vector<Callback> failed;
  {
    std::lock_guard lock(pending_mutex_);
    dead_sessions_[session] = why;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.session == session) {
        failed.push_back(std::move(it->second.done));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& done : failed) {
    Reply r;
    r.kind = why;
    if (done) done(r);
  }
}

void Connection::complete(std::int64_t id, Reply reply) {
  Callback done;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    done = std::move(it->second.done);
    pending_.erase(it);
  }
  if (done) {
    try {
      done(reply);
    } catch (const std::exception& e) {
      connection_log.warning("브라우저 응답 처리 실패", {{"type", exception_type_name(e)}});
    }
  }
}

void Connection::fail_all() {
  std::map<std::int64_t, Pending> failed;
  {
    std::lock_guard lock(pending_mutex_);
    closed_ = true;
    failed.swap(pending_);
  }
  for (auto& [id, p] : failed) {
    Reply r;
    r.kind = Reply::Kind::browser_closed;
    if (p.done) p.done(r);
  }
}

void Connection::dispatch(std::string_view text) {
  json msg;
  try {
    msg = parse_message(text);
  } catch (const std::exception&) {
    if (auto id = peek_reply_id(text)) {
      Reply r;
      r.kind = Reply::Kind::error;
      r.error = "the browser's answer could not be read";
      complete(*id, std::move(r));
    } else {
      connection_log.warning("브라우저 메시지를 읽지 못했다", {{"bytes", text.size()}});
    }
    return;
  }
  if (!msg.is_object()) return;
  if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) {
    Reply r;
    if (auto err = msg.find("error"); err != msg.end()) {
      r.kind = Reply::Kind::error;
      r.error = err->value("message", std::string("unknown error"));
    } else if (auto res = msg.find("result"); res != msg.end()) {
      r.result = std::move(*res);
    } else {
      r.result = json::object();
    }
    complete(id->get<std::int64_t>(), std::move(r));
    return;
  }
  auto method = msg.find("method");
  if (method == msg.end() || !method->is_string() || !hooks_.event) return;
  const std::string session = msg.value("sessionId", std::string());
  json params = msg.contains("params") ? std::move(msg["params"]) : json::object();
  try {
    hooks_.event(session, method->get<std::string>(), params);
  } catch (const std::exception& e) {
    connection_log.warning("브라우저 이벤트 처리 실패", {{"event", method->get<std::string>()},
                                                         {"type", exception_type_name(e)}});
  }
}

void Connection::read_loop() {
  platform::set_thread_name("vl-browser-io");
  FrameSplitter splitter;
  while (!stop_) {
    auto chunk = platform::read_some(read_fd_, kReadChunk, kQuietPoll);
    if (!chunk) {
      if (hooks_.peer_alive && !hooks_.peer_alive()) break;
      continue;
    }
    if (chunk->empty()) break;  // end of stream: the browser is gone
    splitter.feed(*chunk, [this](std::string_view text) { dispatch(text); });
  }
  {
    std::lock_guard lock(write_mutex_);
    closed_ = true;
  }
  fail_all();
  if (hooks_.closed) hooks_.closed();
}

}  // namespace vl::browser::detail
