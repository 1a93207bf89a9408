#pragma once
// Start-up tasks, run before the server accepts its first request.
#include "core/config.hpp"

namespace vl {
// Throws on a failure that must stop the start (a migration refusal, for one).
void run_startup_tasks(const Settings& s);
}  // namespace vl
