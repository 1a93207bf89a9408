#include "startup.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app_usage/usage_counts.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/session.hpp"
#include "folders/photo_store.hpp"
#include "generate/gates/run.hpp"
#include "llm/gateway.hpp"
#include "notifications/notices.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "publish/selector_fetch.hpp"
#include "publish_jobs/recovery.hpp"

namespace vl {

namespace {

constexpr log::Logger startup_log("vellora.startup");

// Loads the provider client (and its HTTPS library) while the owner is still looking at the
// first screen, so the first key check does not pay for it. A failure here is only a warning:
// the first real call loads again and reports the error where the owner sees it.
void start_llm_warmup(std::shared_ptr<llm::Gateway> gateway) {
  std::thread([gateway = std::move(gateway)] {
    platform::set_thread_name("vl-llm-warmup");
    try {
      gateway->warm_up();
    } catch (const std::exception& e) {
      startup_log.warning("LLM 클라이언트를 미리 불러오지 못했다",
                          {{"error", exception_type_name(e)}, {"detail", describe_exception(e)}});
    }
  }).detach();
}

// A helper that neither ends nor writes for this long is stopped: every request it makes has a
// time-out of a few seconds.
constexpr std::chrono::seconds kHelperSilence{120};
constexpr std::size_t kMaxPassedLine = 64 * 1024;

// Passes the helper's log lines on whole, between ours; false when it fell silent for too long.
bool pass_on_lines(std::intptr_t fd) {
  std::string pending;
  for (;;) {
    const auto chunk = platform::read_some(fd, 4096, kHelperSilence);
    if (!chunk) return false;
    if (chunk->empty()) break;
    pending += *chunk;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      log::pass_on(std::string_view(pending).substr(start, std::min(nl - start, kMaxPassedLine)));
    }
    pending.erase(0, start);
    if (pending.size() > kMaxPassedLine) pending.clear();
  }
  if (!pending.empty()) log::pass_on(pending);
  return true;
}

// What a helper's troubles are logged as.
struct HelperTexts {
  const char* not_started;
  const char* silent;
  const char* log_lost;
  const char* failed;
};
constexpr HelperTexts kSelectorHelper{"셀렉터 갱신 보조 프로세스를 시작하지 못했다",
                                      "셀렉터 갱신 보조 프로세스가 응답하지 않아 멈췄다",
                                      "셀렉터 갱신 보조 프로세스의 기록을 옮기지 못했다",
                                      "셀렉터 갱신 보조 프로세스가 실패했다"};
constexpr HelperTexts kNoticeHelper{
    "공지 보조 프로세스를 시작하지 못했다", "공지 보조 프로세스가 응답하지 않아 멈췄다",
    "공지 보조 프로세스의 기록을 옮기지 못했다", "공지 보조 프로세스가 실패했다"};

// Runs a start-up fetch in a short-lived engine process of its own: it is the only kind of request
// most starts make, and the HTTPS library it needs (about 6 MiB resident with its dependencies)
// would otherwise stay in the engine for the rest of its life. The selector helper writes packs
// through the same write-then-rename as any fetch; the notice helper writes the list on its own
// connection. False when it could not be started.
bool fetch_in_helper(const char* arg, const HelperTexts& texts) {
  const auto program = platform::executable_path();
  if (program.empty()) return false;
  platform::SpawnOptions so;
  so.program = program;
  so.args = {arg};
  so.pipe_stdout = false;
  platform::Child child;
  try {
    child = platform::spawn(so);
  } catch (const std::exception& e) {
    startup_log.warning(texts.not_started, {{"error", e.what()}});
    return false;
  }
  child.close_stdin();
  try {
    if (!pass_on_lines(child.stderr_fd())) {
      startup_log.warning(texts.silent);
      child.kill();
    }
  } catch (const std::exception& e) {
    // Never leave the helper running unwatched, or unreaped.
    startup_log.warning(texts.log_lost, {{"error", e.what()}});
    child.kill();
  }
  if (const int code = child.wait(); code != 0) {
    startup_log.warning(texts.failed, {{"exit_code", code}});
  }
  return true;
}

// One look for newer selector packs. It runs beside the server and never delays the start; the
// pre-publish refresh does not count it, so the first publish still asks on its own.
void start_selector_fetch(std::shared_ptr<publish::SelectorPacks> selectors) {
  std::thread([selectors = std::move(selectors)] {
    platform::set_thread_name("vl-selectors");
    // The helper takes the same turn as the fetches and discards of this process: a discard
    // while it runs must not be undone by it, nor a pack half-written by two writers.
    if (!selectors->fetch_elsewhere(
            [] { return fetch_in_helper(kFetchSelectorsArg, kSelectorHelper); })) {
      selectors->fetch();
    }
  }).detach();
}

// The first refresh of the run, in a helper like the selector fetch: it always fetches, and holds
// off the next for ten minutes.
void start_notice_refresh(std::shared_ptr<notifications::notices::Notices> notices) {
  std::thread([notices = std::move(notices)] {
    platform::set_thread_name("vl-notices");
    try {
      const auto fetched = notices->refresh_elsewhere(
          [] { return fetch_in_helper(kFetchNoticesArg, kNoticeHelper); });
      if (fetched == false) {
        db::Db conn = db::connection();
        notices->fetch(conn);
      }
    } catch (const std::exception& e) {
      startup_log.warning("공지를 새로 받지 못했다", {{"error", exception_type_name(e)}});
    }
  }).detach();
}

}  // namespace

int run_selector_fetch_helper(const Settings& s) {
  publish::SelectorPacks(publish::UpdateOptions::from(s)).fetch();
  return 0;
}

int run_notice_fetch_helper(const Settings& s) {
  // The engine that started this helper has migrated the file and holds the data folder.
  db::Db conn = db::connect(s.db_path());
  notifications::notices::Notices(notifications::notices::NoticeOptions::from(s)).fetch(conn);
  return 0;
}

void run_startup_tasks([[maybe_unused]] const Settings& s, db::Db&& database,
                       const folders::PhotoStore& photos, std::shared_ptr<llm::Gateway> gateway,
                       std::shared_ptr<publish::SelectorPacks> selectors,
                       std::shared_ptr<notifications::notices::Notices> notices) {
  // 1. The database: pre-migration copy, migrations.
  db::configure(std::move(database));
  // 2. Photo copies of intakes that died with an earlier run.
  {
    db::Db conn = db::connection();
    // A photo store that cannot be reached (an unplugged drive) stops only this clean-up.
    try {
      folders::remove_stranded_copies(conn, photos);
    } catch (const std::filesystem::filesystem_error& e) {
      startup_log.warning("사진 저장소를 열지 못해 남은 복사본을 찾지 않았다",
                          {{"error", exception_type_name(e)}});
    }
    // 3. Model judges of saves that died with it: undecided, so nothing goes out unjudged.
    generate::gates::settle_interrupted(conn);
    // 4. Publish jobs it left half-done: one that may have pressed confirm is never run again.
    publish_jobs::recover_interrupted(conn);
  }
  // Later steps, in this order, join here as their areas land: stranded folders, which read
  // what step 4 found.
  // The start, counted once the database work before it is done.
  app_usage::bump_quietly("app_open");
  start_selector_fetch(std::move(selectors));
  start_notice_refresh(std::move(notices));
  if (kPackagedBuild) start_llm_warmup(std::move(gateway));
  // Still to join after it: the style worker.
}

}  // namespace vl
