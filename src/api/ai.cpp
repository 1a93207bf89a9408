#include "contracts/ai.hpp"
#include "api/app.hpp"
#include "generate/ai_wait.hpp"

namespace vl::api {

// Polled every few seconds while a long job runs: it touches neither the browser nor the
// database, so it answers even when both are busy.
void mount_ai(Router& r) {
  r.get("/ai/wait", [](Request&) { return generate::ai_wait::current(); }).summary = "AI 대기 상태";
}

}  // namespace vl::api
