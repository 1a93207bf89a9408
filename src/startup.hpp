#pragma once
// Start-up tasks, run before the server accepts its first request.
#include <memory>

#include "core/config.hpp"

namespace vl::generate::llm {
class Gateway;
}

namespace vl {
// Throws on a failure that must stop the start (a migration refusal, for one). The gateway is
// shared because its warm-up may still run when the caller returns.
void run_startup_tasks(const Settings& s, std::shared_ptr<generate::llm::Gateway> gateway);
}  // namespace vl
