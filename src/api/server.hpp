#pragma once
// The HTTP transport: binds the loopback socket, then serves an App on it.
#include <cstdint>
#include <memory>
#include <string>

namespace vl {
class Executor;
}

namespace vl::api {

class App;

class HttpServer {
 public:
  struct Options {
    std::size_t max_workers = 64;  // long-lived streams hold a worker each
  };
  HttpServer(const App& app, Options options);
  ~HttpServer();

  // Binds host:port (0 = any free port) and listens with a backlog of 128, without any
  // address-reuse option. Returns the actual port; throws std::runtime_error on failure.
  int bind(const std::string& host, int port);
  // Serves until stop(); connections that arrived earlier wait in the backlog.
  bool serve();
  void stop();
  bool running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vl::api
