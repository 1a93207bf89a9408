#pragma once
// The daily quota of posts that others can see, as the session status reports it. Only posts
// that others can see count, on the Korean day they become visible; a post that may be out counts.
#include <chrono>
#include <cstdint>

#include "contracts/publish.hpp"
#include "core/clock.hpp"

namespace vl::db {
class Db;
}

namespace vl::publish::quota {

inline constexpr std::int64_t kDefaultDailyLimit = 3;
inline constexpr std::int64_t kMaxDailyLimit = 10;
inline constexpr std::string_view kDailyLimitKey = "publish.dailyLimit";
// Korean time: UTC+9, no daylight saving.
inline constexpr std::chrono::hours kKstOffset{9};

// The setting clamped to 1 … 10; a value that is not a whole number gives the default.
std::int64_t daily_limit(db::Db& db);
std::chrono::sys_days kst_day(SysTime moment);
std::int64_t used_on(db::Db& db, std::chrono::sys_days day);
contract::PublishQuota current(db::Db& db, SysTime now);

}  // namespace vl::publish::quota
