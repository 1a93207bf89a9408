#pragma once
// The HTTP application served in-process on a loopback port, for API tests.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

#include "api/app.hpp"
#include "api/server.hpp"
#include "core/executor.hpp"
#include "folders/photo_store.hpp"
#include "folders/pipeline.hpp"
#include "generate/post_progress.hpp"
#include "generate/profiles.hpp"
#include "llm/gateway.hpp"
#include "notifications/notices.hpp"
#include "publish/selector_fetch.hpp"
#include "publish/session_service.hpp"
#include "settings/service.hpp"
#include "style/profile_file.hpp"
#include "support/temp_dir.hpp"

namespace vl::test {

// The JSON body of an answer that arrived.
inline contract::Json body_of(const httplib::Result& r) {
  return contract::Json::parse(r->body);
}

// A save re-measures nothing: most API tests are not about the gates, and one that watches saves
// brings its own checks.
struct NoPostChecks final : api::PostChecks {
  std::function<void()> run(db::Db&, const std::string&) override { return {}; }
  void recheck_sponsor(db::Db&, const std::string&) override {}
};

class ApiServer {
 public:
  static constexpr const char* kToken = "test-token-0123456789";

  // No key comes from the environment unless `gateway` says so: the tests stay hermetic.
  // `run` stands in for the folder pipeline's run that folder commands start; `checks`, when
  // given, for the quality gates a human save calls.
  explicit ApiServer(api::AppOptions options = {kToken, false, false, false},
                     llm::GatewayOptions gateway = hermetic(), folders::Pipeline::RunStep run = {},
                     folders::Pipeline::PublishStep publish = {}, api::PostChecks* checks = nullptr,
                     api::PostGeneration generate_post = {},
                     publish::SessionService* session = nullptr);
  static llm::GatewayOptions hermetic();
  ~ApiServer();

  api::App& app() { return app_; }
  // Runs the work routes schedule after their answer.
  Executor& background() { return background_; }
  llm::Gateway& gateway() { return gateway_; }
  // The photo store, rooted in a folder of its own that goes with the server.
  folders::PhotoStore& photos() { return photos_; }
  folders::Pipeline& pipeline() { return pipeline_; }
  // Selector packs in folders of the server's own, with no release server.
  publish::SelectorPacks& selectors() { return selectors_; }
  generate::post_progress::DeltaBuffer& deltas() { return deltas_; }
  // Operator notices with no release server; a test points fetches at its own.
  notifications::notices::Notices& notices() { return notices_; }
  // The blog session, its browser profile in a folder of the server's own; nothing launches
  // until a route needs the browser.
  publish::SessionService& session() { return session_; }
  static publish::SessionServiceOptions session_options(const std::filesystem::path& profile);
  // The owner's settings, their data folder and learned style profile the server's own.
  settings::Service& settings() { return settings_; }
  const style::ProfileFile& style() const { return style_; }
  const std::filesystem::path& data_dir() const { return data_dir_.path(); }
  const std::filesystem::path& photos_root() const { return photos_dir_.path(); }
  api::Router& router() { return app_.router(); }
  // Starts serving; add routes before this.
  void start(api::HttpServer::Options options = {});
  int port() const { return port_; }
  httplib::Client client() const;       // sends the token
  httplib::Client bare_client() const;  // sends nothing

 private:
  llm::Gateway gateway_;
  TempDir photos_dir_{"vl-photos"};
  folders::PhotoStore photos_{photos_dir_.path()};
  folders::Pipeline pipeline_;
  TempDir selectors_dir_{"vl-selectors"};
  publish::SelectorPacks selectors_{publish::UpdateOptions{"", selectors_dir_.path() / "shipped",
                                                           selectors_dir_.path() / "downloaded"}};
  NoPostChecks no_checks_;
  notifications::notices::Notices notices_{notifications::notices::NoticeOptions{}};
  generate::post_progress::DeltaBuffer deltas_;
  TempDir session_dir_{"vl-session"};
  publish::SessionService session_{session_options(session_dir_.path() / "browser" / "naver")};
  TempDir data_dir_{"vl-data"};
  generate::profiles::Library profiles_;
  style::ProfileFile style_{data_dir_.path()};
  settings::Service settings_{{data_dir_.path(), photos_, gateway_.keys(), profiles_, style_}};
  Executor background_{Executor::Options{"vl-bg", 4, 0, std::chrono::milliseconds(1000)}};
  api::App app_;
  std::unique_ptr<api::HttpServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vl::test
