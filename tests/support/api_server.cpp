#include "support/api_server.hpp"

namespace vl::test {

ApiServer::ApiServer(api::AppOptions options, generate::llm::GatewayOptions gateway,
                     folders::Pipeline::RunStep run, folders::Pipeline::PublishStep publish,
                     api::PostChecks* checks, api::PostGeneration generate_post,
                     publish::BrowserSession* browser)
    : gateway_(std::move(gateway)),
      pipeline_(std::move(run), std::move(publish)),
      app_(std::move(options),
           {background_, gateway_, photos_, pipeline_, selectors_, checks ? *checks : no_checks_,
            deltas_, std::move(generate_post), browser}) {}

generate::llm::GatewayOptions ApiServer::hermetic() {
  generate::llm::GatewayOptions o;
  o.env_fallback = false;
  return o;
}

ApiServer::~ApiServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  background_.shutdown(true);
}

void ApiServer::start(api::HttpServer::Options options) {
  server_ = std::make_unique<api::HttpServer>(app_, std::move(options));
  port_ = server_->bind("127.0.0.1", 0);
  thread_ = std::thread([this] { server_->serve(); });
  // The socket already listens; wait until the accept loop runs so stop() cannot miss it.
  while (!server_->running()) std::this_thread::yield();
}

httplib::Client ApiServer::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_default_headers({{"X-VL-Token", kToken}});
  c.set_read_timeout(30, 0);
  return c;
}

httplib::Client ApiServer::bare_client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(30, 0);
  return c;
}

}  // namespace vl::test
