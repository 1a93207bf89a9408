#pragma once
// The HTTP transport: binds the loopback socket, then serves an App on it. One event-driven
// thread owns every connection, so a connection that is idle, slow or holding a stream costs a
// little memory and no thread; handlers and stream steps run on a worker pool once a request is
// complete and admitted.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "api/http_wire.hpp"

namespace vl::api {

class App;

class HttpServer {
 public:
  struct Options {
    std::size_t max_workers = 64;  // handlers and stream steps running at once
    // A worker beyond the pool's floor that had nothing to do for this long ends, so a burst
    // does not keep its threads and their memory for good.
    std::chrono::milliseconds worker_idle{30000};
    // Beyond this many open connections, the oldest one that has not finished its request head
    // makes room; a new one is refused only when every connection is busy with real work.
    std::size_t max_connections = 512;
    // Connections only ordinary requests may use: a stream that would take one is answered 503,
    // so streams opened with the token cannot starve /health and the other routes.
    std::size_t stream_reserve = 64;
    // From the moment a connection waits for a request until its head is complete: a client
    // that trickles bytes cannot keep a connection for longer.
    std::chrono::milliseconds head_timeout{10000};
    std::chrono::milliseconds body_timeout{30000};   // the whole body, once the head is read
    std::chrono::milliseconds write_timeout{30000};  // each write to a client that stopped reading
    http::Limits limits;
  };
  HttpServer(const App& app, Options options);
  ~HttpServer();

  // Binds host:port (0 = any free port) and listens with a backlog of 128, without any
  // address-reuse option. Returns the actual port; throws std::runtime_error on failure.
  int bind(const std::string& host, int port);
  // Serves on the calling thread until stop(); connections that arrived earlier wait in the
  // backlog.
  bool serve();
  // May be called from any thread, also before serve().
  void stop();
  bool running() const;
  // Threads of the worker pool, busy or idle.
  std::size_t workers() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::api
