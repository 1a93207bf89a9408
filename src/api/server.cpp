#include "api/server.hpp"

#include <httplib.h>

#include <atomic>
#include <stdexcept>

#include "api/app.hpp"
#include "api/errors.hpp"
#include "core/errors.hpp"
#include "core/executor.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vl::api {

namespace {

constexpr log::Logger logger("vellora.api");

// Hands httplib's connection work to our growing pool.
class PoolQueue final : public httplib::TaskQueue {
 public:
  explicit PoolQueue(std::size_t max_workers)
      : pool_(Executor::Options{"vl-http", max_workers, 2, std::chrono::milliseconds(30000)}) {}
  void enqueue(std::function<void()> fn) override {
    if (!pool_.submit(std::move(fn))) logger.warning("요청 처리 스레드가 멈췄다");
  }
  void shutdown() override { pool_.shutdown(true); }

 private:
  Executor pool_;
};

class SinkWriter final : public SseWriter {
 public:
  explicit SinkWriter(httplib::DataSink& sink) : sink_(sink) {}
  bool write(std::string_view bytes) override {
    if (!ok_) return false;
    ok_ = sink_.is_writable() && sink_.write(bytes.data(), bytes.size());
    return ok_;
  }
  bool open() const override { return ok_ && sink_.is_writable(); }

 private:
  httplib::DataSink& sink_;
  bool ok_ = true;
};

void write_response(Response res, httplib::Response& out) {
  out.status = res.status;
  for (auto& [k, v] : res.headers) out.set_header(k, v);
  if (res.stream) {
    auto run = std::make_shared<std::function<void(SseWriter&)>>(std::move(res.stream));
    out.set_chunked_content_provider(res.content_type, [run](size_t, httplib::DataSink& sink) {
      SinkWriter writer(sink);
      try {
        (*run)(writer);
      } catch (const std::exception& e) {
        // Headers are gone already; the stream just ends.
        logger.exception("스트림 처리 중 예외", e, {{"type", exception_type_name(e)}});
      }
      sink.done();
      return true;
    });
    return;
  }
  if (res.status == 204 || res.content_type.empty()) {
    out.body.clear();
    return;
  }
  out.set_content(std::move(res.body), res.content_type);
}

}  // namespace

struct HttpServer::Impl {
  Impl(const App& a, Options o) : app(a), options(o) {}
  const App& app;
  Options options;
  httplib::Server server;
  std::atomic<std::intptr_t> socket_fd{-1};
};

HttpServer::HttpServer(const App& app, Options options)
    : impl_(std::make_unique<Impl>(app, options)) {
  auto& svr = impl_->server;
  const std::size_t max_workers = options.max_workers;
  svr.new_task_queue = [max_workers] { return new PoolQueue(max_workers); };
  svr.set_address_family(AF_INET);
  // No address-reuse option: on Windows it lets a second socket bind the same port.
  Impl* impl = impl_.get();
  svr.set_socket_options([impl](socket_t sock) {
    platform::set_cloexec(static_cast<std::intptr_t>(sock));
    impl->socket_fd.store(static_cast<std::intptr_t>(sock));
  });
  svr.set_keep_alive_timeout(5);
  svr.set_read_timeout(30);
  svr.set_write_timeout(30);
  // No routes are registered with the transport: every request falls through to the error
  // handler with its body read, and our router decides. A status other than 404 here is the
  // transport's own refusal (bad request line, oversized URI, …).
  svr.set_error_handler(httplib::Server::HandlerWithResponse([impl](const httplib::Request& hreq,
                                                                    httplib::Response& hres) {
    if (hres.status != 404) {
      write_response(
          error_response(std::make_exception_ptr(HttpError(hres.status, status_text(hres.status)))),
          hres);
      return httplib::Server::HandlerResponse::Handled;
    }
    std::multimap<std::string, std::string> query(hreq.params.begin(), hreq.params.end());
    Request req(hreq.method, hreq.path, hreq.body, std::move(query),
                [&hreq](std::string_view name) -> std::optional<std::string> {
                  const std::string key(name);
                  if (!hreq.has_header(key)) return std::nullopt;
                  return hreq.get_header_value(key);
                });
    write_response(impl->app.handle(req), hres);
    return httplib::Server::HandlerResponse::Handled;
  }));
  svr.set_exception_handler(
      [](const httplib::Request&, httplib::Response& hres, std::exception_ptr ep) {
        write_response(error_response(ep), hres);
      });
}

HttpServer::~HttpServer() {
  stop();
}

int HttpServer::bind(const std::string& host, int port) {
  auto& svr = impl_->server;
  int actual = 0;
  if (port == 0) {
    actual = svr.bind_to_any_port(host);
    if (actual <= 0) throw std::runtime_error("bind failed on " + host);
  } else {
    if (!svr.bind_to_port(host, port)) {
      throw std::runtime_error("bind failed on " + host + ":" + std::to_string(port));
    }
    actual = port;
  }
  // The transport listens with a small backlog; raise it on the same socket.
  const auto fd = impl_->socket_fd.load();
  if (fd < 0 || !platform::relisten(fd, 128)) throw std::runtime_error("listen failed");
  return actual;
}

bool HttpServer::serve() {
  return impl_->server.listen_after_bind();
}

void HttpServer::stop() {
  if (impl_ && impl_->server.is_running()) impl_->server.stop();
}

bool HttpServer::running() const {
  return impl_->server.is_running();
}

}  // namespace vl::api
