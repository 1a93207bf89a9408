/*
 * Answers GET /health with a fixed "ok", the engine's version and the id of the running process.
 */
#include "contracts/health.hpp"
#include "api/app.hpp"
#include "core/config.hpp"
#include "platform/system.hpp"

namespace vl::api {

void mount_health(Router& r) {
  r.get("/health", [](Request&) {
     return contract::EngineHealth{"ok", kEngineVersion, platform::process_id()};
   }).summary = "엔진 상태";
}

}  // namespace vl::api
