#pragma once
// The HTTP application served in-process on a loopback port, for API tests.
#include <httplib.h>

#include <memory>
#include <thread>

#include "api/app.hpp"
#include "api/server.hpp"
#include "core/executor.hpp"

namespace vl::test {

class ApiServer {
 public:
  static constexpr const char* kToken = "test-token-0123456789";

  explicit ApiServer(api::AppOptions options = {kToken, false, false, false});
  ~ApiServer();

  api::App& app() { return app_; }
  // Runs the work routes schedule after their answer.
  Executor& background() { return background_; }
  api::Router& router() { return app_.router(); }
  // Starts serving; add routes before this.
  void start();
  int port() const { return port_; }
  httplib::Client client() const;       // sends the token
  httplib::Client bare_client() const;  // sends nothing

 private:
  Executor background_{Executor::Options{"vl-bg", 4, 0, std::chrono::milliseconds(1000)}};
  api::App app_;
  std::unique_ptr<api::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vl::test
