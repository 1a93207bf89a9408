#include "contracts/ai.hpp"
#include "api/app.hpp"
#include "llm/ai_wait.hpp"
#include "llm/gateway.hpp"

namespace vl::api {

// Polled every few seconds while a long job runs: it touches neither the browser nor the
// database, so it answers even when both are busy.
void mount_ai(Router& r, llm::Gateway& gateway) {
  r.get("/ai/wait", [&gateway](Request&) { return gateway.ai_wait().current(); }).summary =
      "AI 대기 상태";
}

}  // namespace vl::api
