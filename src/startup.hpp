#pragma once
// Start-up tasks, run before the server accepts its first request.
#include <memory>

#include "core/config.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::db {
class Db;
}
namespace vl::publish {
class SelectorPacks;
}
namespace vl::folders {
class PhotoStore;
}
namespace vl::notifications::notices {
class Notices;
}

namespace vl {

// The argument that makes the engine a helper: the start-up look for newer selector packs.
inline constexpr const char* kFetchSelectorsArg = "--fetch-selectors";

// The helper's whole run: one fetch with the engine's settings. Returns its exit code.
int run_selector_fetch_helper(const Settings& s);

// The argument that makes the engine the helper of the start-up notice refresh.
inline constexpr const char* kFetchNoticesArg = "--fetch-notices";

// That helper's whole run: one notice fetch into the engine's database. Returns its exit code.
int run_notice_fetch_helper(const Settings& s);

// Throws on a failure that must stop the start (a migration refusal, for one). `database` is the
// connection db::open_for_start opened and checked before the handshake. The gateway and the
// selector packs and the notices are shared because their background work may still run when the
// caller returns.
void run_startup_tasks(const Settings& s, db::Db&& database, const folders::PhotoStore& photos,
                       std::shared_ptr<llm::Gateway> gateway,
                       std::shared_ptr<publish::SelectorPacks> selectors,
                       std::shared_ptr<notifications::notices::Notices> notices);
}  // namespace vl
