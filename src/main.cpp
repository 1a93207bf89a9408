// The engine's entry point: command line, start order, handshake.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/app.hpp"
#include "api/post_checks.hpp"
#include "api/server.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/executor.hpp"
#include "core/lifecycle.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/session.hpp"
#include "folders/photo_store.hpp"
#include "folders/pipeline.hpp"
#include "generate/post_progress.hpp"
#include "generate/profiles.hpp"
#include "generate/prompts.hpp"
#include "llm/client.hpp"
#include "llm/gateway.hpp"
#include "notifications/notices.hpp"
#include "platform/folder_lock.hpp"
#include "platform/private_files.hpp"
#include "platform/system.hpp"
#include "publish/browser_session.hpp"
#include "publish/selector_fetch.hpp"
#include "publish/selector_pack.hpp"
#include "publish/session_service.hpp"
#include "selfcheck.hpp"
#include "settings/service.hpp"
#include "startup.hpp"
#include "style/profile_file.hpp"

namespace {

constexpr vl::log::Logger main_log("vellora.main");

// Logging comes first in every start; the level needs the settings, which are read without
// writing anything.
void setup_logging(const vl::Settings& s) {
  vl::platform::setup_console_utf8();
  vl::log::set_level(vl::log::parse_level(s.log_level));
}

std::optional<vl::platform::FolderLock> lock_data_folder(const std::filesystem::path& data_dir) {
  try {
    return vl::platform::FolderLock(data_dir);
  } catch (const vl::platform::FolderLockError& e) {
    const vl::log::Fields fields = {{"data_dir", vl::platform::path_to_utf8(data_dir)},
                                    {"error", e.code().message()}};
    switch (e.kind) {
      case vl::platform::FolderLockFailure::held:
        main_log.error("다른 엔진이 이미 이 데이터 폴더를 쓰고 있다", fields);
        break;
      case vl::platform::FolderLockFailure::unavailable:
        main_log.error("데이터 폴더를 잠그지 못했다", fields);
        break;
    }
    return std::nullopt;
  }
}

// Opened with the start-up tasks, after the handshake (which must not wait for a check that reads
// the whole file); a refusal ends the start like a refused migration.
std::optional<vl::db::Db> open_database(const std::filesystem::path& db_path, bool whole_file) {
  try {
    return vl::db::open_for_start(db_path, whole_file);
  } catch (const vl::db::StartRefused& e) {
    const vl::log::Fields fields = {{"path", vl::platform::path_to_utf8(e.file)},
                                    {"problem", e.problem}};
    switch (e.kind) {
      case vl::db::StartRefusal::damaged:
        main_log.error("DB 파일이 손상되어 시작하지 않는다", fields);
        break;
      case vl::db::StartRefusal::read_only:
        main_log.error("DB 파일에 쓸 수 없어 시작하지 않는다", fields);
        break;
    }
  } catch (const std::exception& e) {
    main_log.exception("기동 작업 실패", e, {{"type", vl::exception_type_name(e)}});
  }
  return std::nullopt;
}

int run(int argc, char** argv) {
  // Before anything is created: the data folder will hold the owner's blog login.
  vl::platform::restrict_new_files();
  // The release process builds its selector index with the engine's own rules; it needs no
  // settings, data folder or server.
  if (argc >= 2 && std::strcmp(argv[1], "--index") == 0) {
    vl::platform::setup_console_utf8();
    std::string out, err;
    const int code =
        vl::publish::run_index_command(std::vector<std::string>(argv + 1, argv + argc), out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
  }
  // The release process checks a notices file with the engine's own rules.
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    vl::platform::setup_console_utf8();
    std::string out, err;
    const int code = vl::notifications::notices::run_check_command(
        std::vector<std::string>(argv + 1, argv + argc), out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return code;
  }
  bool self_check = false;
  bool check_database = false;  // the whole file, even after an orderly stop
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--self-check") == 0) self_check = true;
    if (std::strcmp(argv[i], "--check-database") == 0) check_database = true;
  }
  const bool fetch_selectors = argc >= 2 && std::strcmp(argv[1], vl::kFetchSelectorsArg) == 0;
  const bool fetch_notices = argc >= 2 && std::strcmp(argv[1], vl::kFetchNoticesArg) == 0;

  vl::Settings settings;
  try {
    settings = vl::load_settings_from_environment();
  } catch (const vl::ConfigError& e) {
    vl::platform::setup_console_utf8();
    main_log.error("설정 값을 읽지 못했다", {{"error", e.what()}});
    return 2;
  }
  setup_logging(settings);

  // The engine's own helper process for the start-up selector fetch; the engine that started it
  // holds the data folder.
  if (fetch_selectors) {
    vl::install_settings(settings);
    return vl::run_selector_fetch_helper(vl::process_settings());
  }
  if (fetch_notices) {
    vl::install_settings(settings);
    return vl::run_notice_fetch_helper(vl::process_settings());
  }

  if (self_check) {
    vl::install_settings(settings);
    return vl::run_self_check();
  }

  settings.ensure_token();
  vl::install_settings(settings);
  const vl::Settings& s = vl::process_settings();

  std::error_code ec;
  vl::platform::create_private_folder(s.data_dir, ec);
  if (ec) {
    main_log.error("데이터 폴더를 만들지 못했다",
                   {{"data_dir", vl::platform::path_to_utf8(s.data_dir)}, {"error", ec.message()}});
    return 1;
  }
  if (vl::platform::make_owner_only(s.data_dir, ec)) {
    main_log.info("데이터 폴더를 소유자 전용으로 좁혔다",
                  {{"data_dir", vl::platform::path_to_utf8(s.data_dir)}});
  } else if (ec) {
    main_log.warning(
        "데이터 폴더 권한을 좁히지 못했다",
        {{"data_dir", vl::platform::path_to_utf8(s.data_dir)}, {"error", ec.message()}});
  }
  // Without this, an engine on a read-only folder would serve until its first new file.
  if (const std::error_code refusal = vl::platform::folder_write_refusal(s.data_dir)) {
    main_log.error(
        "데이터 폴더에 쓸 수 없어 시작하지 않는다",
        {{"data_dir", vl::platform::path_to_utf8(s.data_dir)}, {"error", refusal.message()}});
    return 1;
  }
  // Held until the process ends, and the database is opened only under it.
  std::optional<vl::platform::FolderLock> folder_lock = lock_data_folder(s.data_dir);
  if (!folder_lock) return 1;

  vl::lifecycle::install_watchdogs(s.parent_pid);

  // Every model call of the engine goes through this one gateway.
  vl::llm::GatewayOptions gateway_options;
  gateway_options.endpoints = vl::llm::endpoints_of(s);
  const auto gateway = std::make_shared<vl::llm::Gateway>(std::move(gateway_options));
  // Carries folders on after their commands; outlives the executor that runs its work.
  vl::folders::Pipeline pipeline;
  // Live text of posts being written; outlives the executor that writes them.
  vl::generate::post_progress::DeltaBuffer deltas;
  // Prompt templates and stance profiles, read once and cached for the engine's life.
  vl::generate::prompts::Library prompts;
  vl::generate::profiles::Library profiles;
  // The owner's learned style, read afresh by each check.
  const vl::style::ProfileFile style_file(s.data_dir);
  // A human save re-measures the post by every gate.
  vl::api::GatedPostChecks post_checks({*gateway, prompts, profiles}, style_file);
  // Work routes schedule after their answer; each task opens its own database connection.
  vl::Executor background(vl::Executor::Options{"vl-bg", 8, 1, std::chrono::milliseconds(30000)});
  // The owner's photos, and the flag that holds every folder's photos while the store moves.
  vl::folders::PhotoStore photos(s.blogs_dir);
  // Shared with the start-up fetch, which may still run when the server stops.
  const auto selectors =
      std::make_shared<vl::publish::SelectorPacks>(vl::publish::UpdateOptions::from(s));
  // Shared with the start-up refresh, which may still run when the server stops.
  const auto notices = std::make_shared<vl::notifications::notices::Notices>(
      vl::notifications::notices::NoticeOptions::from(s));
  // The owner's blog session and the one browser, launched only when browser work first needs it.
  vl::publish::SessionServiceOptions session_options;
  session_options.profile_dir = s.data_dir / "browser" / "naver";
  session_options.browser_options = [&s](const std::filesystem::path& profile) {
    return vl::publish::session_options_from(s, profile);
  };
  session_options.origins = vl::publish::naver::Origins::from(s);
  session_options.connect = [] { return vl::db::connection(); };
  vl::publish::SessionService session(std::move(session_options));
  // The owner's settings as one object, over every store that keeps a part of them.
  vl::settings::Service owner_settings({s.data_dir, photos, gateway->keys(), profiles, style_file});
  vl::api::App app(vl::api::AppOptions{s.token, s.enable_corpus,
                                       vl::log::level() == vl::log::Level::debug, s.test_routes},
                   {background, *gateway, photos, pipeline, *selectors, post_checks, deltas,
                    session, owner_settings, *notices});
  vl::api::HttpServer server(app, {});
  int port = 0;
  try {
    port = server.bind(s.host, s.port);
  } catch (const std::exception& e) {
    main_log.error("포트를 열지 못했다", {{"host", s.host}, {"port", s.port}, {"error", e.what()}});
    return 1;
  }

  // The socket already listens, so the shell can connect the moment it reads this line.
  const std::string handshake = "VELLORA_READY port=" + std::to_string(port) + " token=" + s.token +
                                " pid=" + std::to_string(vl::platform::process_id()) + "\n";
  std::fwrite(handshake.data(), 1, handshake.size(), stdout);
  std::fflush(stdout);
  main_log.info("엔진 기동",
                {{"port", port}, {"data_dir", vl::platform::path_to_utf8(s.data_dir)}});

  std::optional<vl::db::Db> database = open_database(s.db_path(), check_database);
  if (!database) return 1;
  // Removed only by an orderly end, so the next start knows whether to read the whole file.
  const auto run_marker = std::make_shared<vl::db::RunMarker>(s.db_path());
  vl::lifecycle::set_orderly_end([run_marker] { run_marker->remove(); });
  try {
    vl::run_startup_tasks(s, std::move(*database), photos, gateway, selectors, notices);
  } catch (const std::exception& e) {
    main_log.exception("기동 작업 실패", e, {{"type", vl::exception_type_name(e)}});
    return 1;
  }

  server.serve();
  run_marker->remove();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = run(argc, argv);
  } catch (const std::exception& e) {
    main_log.exception("엔진이 예기치 않게 멈췄다", e, {{"type", vl::exception_type_name(e)}});
  }
  // Watchdog threads are detached; end without static destruction racing them.
  vl::platform::fast_exit(code);
}
