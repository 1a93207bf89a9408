#include "api/server.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <list>
#include <stdexcept>

#include "api/app.hpp"
#include "api/errors.hpp"
#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/executor.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vl::api {

// Named: the server's own type holds one of these.
namespace io {

constexpr log::Logger server_log("vellora.api");

using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// After a refusal the client may still be sending; reading a little more before closing lets it
// see our answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::size_t kLingerBytes = 1024 * 1024;

// Collects what one stream step writes; the transport sends it afterwards.
class StepWriter final : public SseWriter {
 public:
  explicit StepWriter(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
  bool write(std::string_view bytes) override {
    if (!open()) return false;
    out.append(bytes);
    return true;
  }
  bool open() const override { return alive_->load(); }
  std::string out;

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

std::string chunk_of(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string size;
  for (std::size_t n = data.size(); n > 0; n /= 16) size.insert(size.begin(), kHex[n % 16]);
  std::string out;
  out.reserve(size.size() + data.size() + 4);
  out.append(size).append("\r\n").append(data).append("\r\n");
  return out;
}

Response refusal(int status) {
  return error_response(std::make_exception_ptr(HttpError(status, status_text(status))));
}

class Connection;

struct Transport {
  Transport(const App& a, HttpServer::Options o)
      : app(a),
        options(std::move(o)),
        workers(Executor::Options{"vl-http", options.max_workers, 2, options.worker_idle}) {}

  void accept();
  void admit(tcp::socket socket);
  // Closes the connection that has waited longest for its request head; false when none is.
  bool evict_one();
  void close_all();

  const App& app;
  HttpServer::Options options;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer accept_retry{io};
  std::list<std::weak_ptr<Connection>> connections;  // the io thread's alone
  std::size_t streams = 0;  // connections holding a stream; the io thread's alone
  // Declared last so it is destroyed first: running handlers finish before the sockets go.
  Executor workers;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Transport& t, tcp::socket socket)
      : t_(t), socket_(std::move(socket)), deadline_(t.io), tick_(t.io) {}

  void start(std::list<std::weak_ptr<Connection>>::iterator self) {
    self_ = self;
    wait_for_request();
  }
  // Still waiting for a request head: nothing has been handed to a worker.
  bool waiting() const { return state_ == State::head; }
  SteadyClock::time_point since() const { return since_; }

  void close() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    alive_->store(false);
    end_stream();
    std::error_code ec;
    deadline_.cancel();
    tick_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    t_.connections.erase(self_);
  }

 private:
  enum class State { head, body, handling, writing, streaming, lingering, closed };

  // --- reading ---------------------------------------------------------------------------

  void wait_for_request() {
    state_ = State::head;
    since_ = SteadyClock::now();
    head_only_ = false;
    head_.reset();
    body_.clear();
    chunked_.reset();
    arm(t_.options.head_timeout);
    process();
  }

  void read_more() {
    if (reading_ || state_ == State::closed) return;
    reading_ = true;
    socket_.async_read_some(
        asio::buffer(buf_),
        [self = shared_from_this()](std::error_code ec, std::size_t n) { self->on_read(ec, n); });
  }

  void on_read(std::error_code ec, std::size_t n) {
    reading_ = false;
    if (state_ == State::closed) return;
    if (state_ == State::lingering) {
      lingered_ += n;
      if (ec || lingered_ > kLingerBytes) {
        close();
      } else {
        read_more();
      }
      return;
    }
    if (state_ == State::streaming) {
      // A client that goes away ends its stream; a request it sends meanwhile waits its turn.
      if (ec) return close();
      in_.append(buf_.data(), n);
      if (in_.size() < t_.options.limits.max_head) read_more();
      return;
    }
    if (ec) {
      // The client closed its side: what it already sent is still answered.
      peer_closed_ = true;
      if (ec != asio::error::eof) return close();
    } else {
      in_.append(buf_.data(), n);
    }
    process();
  }

  // Moves the request in hand as far as the bytes received allow.
  void process() {
    if (state_ == State::head) {
      if (scanned_ == 0) in_.erase(0, http::leading_blank_lines(in_));
      auto end = http::find_head_end(in_, t_.options.limits, scanned_);
      if (auto* r = std::get_if<http::Refusal>(&end)) return refuse(r->status);
      const auto& at = std::get<std::optional<std::size_t>>(end);
      if (!at) return need_more();
      auto parsed = http::parse_head(std::string_view(in_).substr(0, *at), t_.options.limits);
      in_.erase(0, *at);
      if (auto* r = std::get_if<http::Refusal>(&parsed)) return refuse(r->status);
      head_ = std::move(std::get<http::Head>(parsed));
      admit();
    }
    if (state_ == State::body) {
      if (head_->body == http::BodyKind::length) {
        const std::size_t want = static_cast<std::size_t>(head_->length) - body_.size();
        const std::size_t take = std::min(want, in_.size());
        body_.append(in_, 0, take);
        in_.erase(0, take);
        if (body_.size() < head_->length) return need_more();
      } else {
        auto fed = chunked_->feed(in_, body_);
        if (auto* r = std::get_if<http::Refusal>(&fed)) return refuse(r->status);
        const auto [used, st] = std::get<std::pair<std::size_t, http::ChunkedDecoder::State>>(fed);
        in_.erase(0, used);
        if (st != http::ChunkedDecoder::State::done) return need_more();
      }
      dispatch();
    }
  }

  void need_more() {
    if (peer_closed_) return close();
    read_more();
  }

  // The token, the route and the body's size are judged before a byte of the body is read. Leaves
  // the connection answering a refusal, handling a bodiless request, or reading the body.
  void admit() {
    keep_alive_ = head_->keep_alive;
    head_only_ = head_->method == "HEAD";
    head_minor_ = head_->minor_version;
    const bool has_body = head_->body != http::BodyKind::none;
    auto a = t_.app.admit(head_->method, head_->path, head_->header("X-VL-Token"));
    if (a.refusal) {
      // An unread body cannot stay on the connection: it would be read as the next request.
      if (has_body) keep_alive_ = false;
      return respond(std::move(*a.refusal));
    }
    if (has_body && head_->encoded) return refuse(415);
    if (head_->body == http::BodyKind::length && head_->length > a.max_body) return refuse(413);
    if (head_->body == http::BodyKind::chunked) {
      chunked_.emplace(a.max_body, t_.options.limits);
    }
    if (!has_body) return dispatch();
    state_ = State::body;
    arm(t_.options.body_timeout);
    if (head_->expect_continue) queue("HTTP/1.1 100 Continue\r\n\r\n");
  }

  void refuse(int status) {
    keep_alive_ = false;
    respond(refusal(status));
  }

  // --- handling ----------------------------------------------------------------------------

  void dispatch() {
    state_ = State::handling;
    deadline_.cancel();
    ++generation_;
    auto head = std::make_shared<http::Head>(std::move(*head_));
    head_.reset();
    auto body = std::make_shared<std::string>(std::move(body_));
    body_.clear();
    auto self = shared_from_this();
    const bool queued = t_.workers.submit([self, head, body] {
      Request req(head->method, head->path, std::move(*body), head->query,
                  [head](std::string_view name) -> std::optional<std::string> {
                    auto v = head->header(name);
                    if (!v) return std::nullopt;
                    return std::string(*v);
                  });
      Response res = self->t_.app.handle(req);
      asio::post(self->t_.io,
                 [self, res = std::move(res)]() mutable { self->respond(std::move(res)); });
    });
    if (!queued) close();
  }

  // --- writing -----------------------------------------------------------------------------

  void respond(Response res) {
    if (state_ == State::closed) return;
    if (res.stream && !head_only_ &&
        t_.streams + t_.options.stream_reserve >= t_.options.max_connections) {
      res = refusal(503);
    }
    const bool stream = res.stream && !head_only_;
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " ";
    out.append(http::reason_phrase(res.status)).append("\r\n");
    const bool bodiless = res.status == 204 || res.status == 304;
    if (!res.content_type.empty() && !bodiless) {
      out.append("Content-Type: ").append(res.content_type).append("\r\n");
    }
    // A stream to an HTTP/1.0 client is ended by closing instead of a last chunk.
    const bool chunked = stream && head_minor_ != 0;
    if (stream && !chunked) keep_alive_ = false;
    if (chunked) {
      out.append("Transfer-Encoding: chunked\r\n");
    } else if (!bodiless && !stream) {
      out.append("Content-Length: ").append(std::to_string(res.body.size())).append("\r\n");
    }
    // The connection's fate is the transport's to say; a route's own word on it is kept only
    // when it agrees.
    bool said_keep_alive = false;
    for (const auto& [k, v] : res.headers) {
      if (ascii_lower(k) == "connection") {
        if (!keep_alive_ || ascii_lower(v) != "keep-alive") continue;
        said_keep_alive = true;
      }
      out.append(k).append(": ").append(v).append("\r\n");
    }
    if (!keep_alive_) {
      out.append("Connection: close\r\n");
    } else if (head_minor_ == 0 && !said_keep_alive) {
      out.append("Connection: keep-alive\r\n");
    }
    out.append("\r\n");
    if (!head_only_ && !bodiless && !stream) out.append(res.body);
    if (stream) {
      state_ = State::streaming;
      stream_ = std::move(res.stream);
      ++t_.streams;
      chunked_stream_ = chunked;
      stream_next_.reset();
      stream_ending_ = false;
      // Reading on while the stream runs is how a client that goes away is noticed.
      read_more();
      queue(std::move(out));
      return;
    }
    state_ = State::writing;
    queue(std::move(out));
  }

  void queue(std::string bytes) {
    out_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void write_next() {
    if (out_.empty() || state_ == State::closed) return;
    writing_ = true;
    arm(t_.options.write_timeout);
    asio::async_write(
        socket_, asio::buffer(out_.front()),
        [self = shared_from_this()](std::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(std::error_code ec) {
    writing_ = false;
    if (state_ == State::closed) return;
    if (ec) return close();
    out_.pop_front();
    if (!out_.empty()) return write_next();
    deadline_.cancel();
    ++generation_;
    switch (state_) {
      case State::writing:
        return finish();
      case State::streaming:
        if (stream_ending_) return finish();
        if (stream_next_) return wait_for_step(*stream_next_);
        if (!step_running_ && !tick_armed_) return run_step();
        return;
      case State::body:
        // "100 Continue" went out; the body is read under its own deadline.
        arm(t_.options.body_timeout);
        return;
      default:
        return;
    }
  }

  void finish() {
    end_stream();
    if (!keep_alive_) return linger();
    wait_for_request();
  }

  void end_stream() {
    if (!stream_) return;
    stream_.reset();
    --t_.streams;
  }

  // Half-closes and reads what the client still sends, so it can read our answer.
  void linger() {
    state_ = State::lingering;
    std::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec || peer_closed_) return close();
    arm(kLingerTime);
    read_more();
  }

  // --- streams -----------------------------------------------------------------------------

  void run_step() {
    if (state_ != State::streaming || !stream_) return;
    step_running_ = true;
    auto self = shared_from_this();
    auto source = stream_;
    auto alive = alive_;
    const bool queued = t_.workers.submit([self, source, alive] {
      StepWriter w(alive);
      std::optional<std::chrono::milliseconds> next;
      try {
        next = source->step(w);
      } catch (const std::exception& e) {
        // The head is gone already; the stream just ends.
        server_log.exception("스트림 처리 중 예외", e, {{"type", exception_type_name(e)}});
      }
      asio::post(self->t_.io, [self, out = std::move(w.out), next]() mutable {
        self->on_step(std::move(out), next);
      });
    });
    if (!queued) close();
  }

  void on_step(std::string out, std::optional<std::chrono::milliseconds> next) {
    step_running_ = false;
    if (state_ != State::streaming) return;
    if (!out.empty()) queue(chunked_stream_ ? chunk_of(out) : std::move(out));
    if (!next) {
      stream_ending_ = true;
      if (chunked_stream_) {
        queue("0\r\n\r\n");
      } else if (!writing_) {
        finish();
      }
      return;
    }
    if (writing_) {
      stream_next_ = next;  // after the client has taken this step's bytes
    } else {
      wait_for_step(*next);
    }
  }

  void wait_for_step(std::chrono::milliseconds wait) {
    stream_next_.reset();
    tick_armed_ = true;
    tick_.expires_after(wait);
    tick_.async_wait([self = shared_from_this()](std::error_code ec) {
      self->tick_armed_ = false;
      if (!ec) self->run_step();
    });
  }

  // --- deadlines ---------------------------------------------------------------------------

  void arm(std::chrono::milliseconds d) {
    const std::uint64_t gen = ++generation_;
    deadline_.expires_after(d);
    deadline_.async_wait([self = shared_from_this(), gen](std::error_code ec) {
      if (!ec && gen == self->generation_) self->on_deadline();
    });
  }

  void on_deadline() {
    switch (state_) {
      case State::head:
        // A client that has not begun a request is simply let go.
        if (in_.empty()) return close();
        [[fallthrough]];
      case State::body:
        if (writing_) return close();
        return refuse(408);
      default:
        return close();
    }
  }

  Transport& t_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer tick_;
  std::list<std::weak_ptr<Connection>>::iterator self_;
  std::array<char, 16 * 1024> buf_{};
  std::string in_;           // received and not yet consumed
  std::size_t scanned_ = 0;  // of in_, already searched for the head's end
  std::deque<std::string> out_;
  State state_ = State::head;
  SteadyClock::time_point since_;
  std::uint64_t generation_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool peer_closed_ = false;
  std::size_t lingered_ = 0;

  std::optional<http::Head> head_;
  std::string body_;
  std::optional<http::ChunkedDecoder> chunked_;
  int head_minor_ = 1;
  bool keep_alive_ = true;
  bool head_only_ = false;

  std::shared_ptr<EventSource> stream_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::optional<std::chrono::milliseconds> stream_next_;
  bool chunked_stream_ = false;
  bool stream_ending_ = false;
  bool step_running_ = false;
  bool tick_armed_ = false;
};

void Transport::accept() {
  acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors: make room, then try again shortly instead of spinning.
      if (ec == asio::error::no_descriptors) evict_one();
      accept_retry.expires_after(std::chrono::milliseconds(50));
      accept_retry.async_wait([this](std::error_code e) {
        if (!e) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void Transport::admit(tcp::socket socket) {
  platform::set_cloexec(static_cast<std::intptr_t>(socket.native_handle()));
  std::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);  // stream frames are small and must not wait
  if (connections.size() >= options.max_connections && !evict_one()) {
    socket.close(ec);
    return;
  }
  auto c = std::make_shared<Connection>(*this, std::move(socket));
  connections.push_back(c);
  c->start(std::prev(connections.end()));
}

bool Transport::evict_one() {
  std::shared_ptr<Connection> oldest;
  for (const auto& weak : connections) {
    auto c = weak.lock();
    if (c && c->waiting() && (!oldest || c->since() < oldest->since())) oldest = std::move(c);
  }
  if (!oldest) return false;
  oldest->close();
  return true;
}

void Transport::close_all() {
  std::error_code ec;
  acceptor.close(ec);
  accept_retry.cancel();
  std::vector<std::shared_ptr<Connection>> open;
  for (const auto& weak : connections) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& c : open) c->close();
}

}  // namespace io

struct HttpServer::Impl {
  Impl(const App& app, Options options) : transport(app, std::move(options)) {}
  ~Impl() {
    transport.workers.shutdown(false);
    transport.close_all();
  }
  io::Transport transport;
  std::atomic<bool> running{false};
};

HttpServer::HttpServer(const App& app, Options options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

HttpServer::~HttpServer() {
  stop();
}

int HttpServer::bind(const std::string& host, int port) {
  auto& t = impl_->transport;
  try {
    io::tcp::resolver resolver(t.io);
    io::tcp::endpoint endpoint;
    bool found = false;
    for (const auto& entry : resolver.resolve(host, std::to_string(port))) {
      if (entry.endpoint().address().is_v4()) {
        endpoint = entry.endpoint();
        found = true;
        break;
      }
    }
    if (!found) throw std::runtime_error("no IPv4 address for " + host);
    // No address-reuse option: on Windows it lets a second socket bind the same port.
    t.acceptor.open(endpoint.protocol());
    platform::set_cloexec(static_cast<std::intptr_t>(t.acceptor.native_handle()));
    t.acceptor.bind(endpoint);
    t.acceptor.listen(128);
    return t.acceptor.local_endpoint().port();
  } catch (const std::system_error& e) {
    std::error_code ec;
    t.acceptor.close(ec);
    throw std::runtime_error("bind failed on " + host + ":" + std::to_string(port) + ": " +
                             e.what());
  }
}

bool HttpServer::serve() {
  auto& t = impl_->transport;
  if (!t.acceptor.is_open()) return false;
  t.accept();
  impl_->running = true;
  t.io.run();
  impl_->running = false;
  return true;
}

void HttpServer::stop() {
  if (!impl_) return;
  auto& t = impl_->transport;
  asio::post(t.io, [&t] { t.close_all(); });
  t.io.stop();
}

bool HttpServer::running() const {
  return impl_->running;
}

std::size_t HttpServer::workers() const {
  return impl_->transport.workers.threads();
}

}  // namespace vl::api
