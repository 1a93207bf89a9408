#include "startup.hpp"

#include <thread>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/session.hpp"
#include "generate/gateway.hpp"
#include "platform/system.hpp"
#include "publish/selector_fetch.hpp"

namespace vl {

namespace {

constexpr log::Logger logger("vellora.startup");

// Loads the provider client (and its HTTPS library) while the owner is still looking at the
// first screen, so the first key check does not pay for it. A failure here is only a warning:
// the first real call loads again and reports the error where the owner sees it.
void start_llm_warmup(std::shared_ptr<generate::llm::Gateway> gateway) {
  std::thread([gateway = std::move(gateway)] {
    platform::set_thread_name("vl-llm-warmup");
    try {
      gateway->warm_up();
    } catch (const std::exception& e) {
      logger.warning("LLM 클라이언트를 미리 불러오지 못했다",
                     {{"error", exception_type_name(e)}, {"detail", describe_exception(e)}});
    }
  }).detach();
}

// One look for newer selector packs. It runs beside the server and never delays the start; the
// pre-publish refresh does not count it, so the first publish still asks on its own.
void start_selector_fetch(std::shared_ptr<publish::SelectorPacks> selectors) {
  std::thread([selectors = std::move(selectors)] {
    platform::set_thread_name("vl-selectors");
    selectors->fetch();
  }).detach();
}

}  // namespace

void run_startup_tasks([[maybe_unused]] const Settings& s, db::Db&& database,
                       std::shared_ptr<generate::llm::Gateway> gateway,
                       std::shared_ptr<publish::SelectorPacks> selectors) {
  // 1. The database: pre-migration copy, migrations.
  db::configure(std::move(database));
  // Later steps, in this order, join here as their areas land: interrupted publish jobs, then
  // stranded folders, the start count; vl-notices after the selector fetch.
  start_selector_fetch(std::move(selectors));
  if (kPackagedBuild) start_llm_warmup(std::move(gateway));
  // Still to join after it: the style worker.
}

}  // namespace vl
