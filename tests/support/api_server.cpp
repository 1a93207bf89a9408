/*
 * Wires the HTTP application to stores and services the fixture owns, then serves it from a thread
 * of its own on a loopback port. Construction only connects the parts; start() binds the port, and
 * the clients connect to the port it recorded. The destructor ends serving before it shuts down
 * the background work.
 */
#include "support/api_server.hpp"

#include "core/config.hpp"
#include "db/session.hpp"

namespace vl::test {

// A null `checks` or `session` selects the fixture's own member. session() returns that member
// even when another one was passed in.
ApiServer::ApiServer(api::AppOptions options, llm::GatewayOptions gateway,
                     folders::Pipeline::RunStep run, folders::Pipeline::PublishStep publish,
                     api::PostChecks* checks, api::PostGeneration generate_post,
                     publish::SessionService* session)
    : gateway_(std::move(gateway)),
      pipeline_(std::move(run), std::move(publish)),
      app_(std::move(options),
           {background_, gateway_, photos_, pipeline_, selectors_, checks ? *checks : no_checks_,
            deltas_, session ? *session : session_, settings_, notices_,
            std::move(generate_post)}) {}

publish::SessionServiceOptions ApiServer::session_options(const std::filesystem::path& profile) {
  publish::SessionServiceOptions o;
  o.profile_dir = profile;
  o.browser_options = [](const std::filesystem::path& p) {
    return publish::session_options_from(load_settings_from_environment(), p);
  };
  // Names that resolve nowhere: an API test never reaches the real service.
  o.origins = {"http://blog.vl.invalid",  "http://m.blog.vl.invalid", "http://nid.vl.invalid",
               "http://place.vl.invalid", "http://map.vl.invalid",    "http://smap.vl.invalid"};
  o.pack = [] { return publish::load("naver", vl::source_dir() / "data" / "selectors", ""); };
  o.connect = [] { return db::connection(); };
  return o;
}

llm::GatewayOptions ApiServer::hermetic() {
  llm::GatewayOptions o;
  o.env_fallback = false;
  return o;
}

// The server stops first so that serve() returns and the join can finish; by then no route can
// schedule more background work. Without start() there is no server or thread, and both steps are
// skipped.
ApiServer::~ApiServer() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  background_.shutdown(true);
}

void ApiServer::start(api::HttpServer::Options options) {
  server_ = std::make_unique<api::HttpServer>(app_, std::move(options));
  // Port 0 lets the system choose a free port, so servers can run side by side.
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
