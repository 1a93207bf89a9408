#pragma once
// The daily quota of posts that others can see. Only posts that others can see count, on the
// Korean day they become visible; a post that may be out counts, and so does a job still on its
// way to the confirm button once it passed its own check.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/publish.hpp"
#include "core/clock.hpp"
#include "publish/publish_rules.hpp"

namespace vl::db {
class Db;
}

namespace vl::publish::quota {

inline constexpr std::int64_t kDefaultDailyLimit = 3;
inline constexpr std::int64_t kMaxDailyLimit = 10;
inline constexpr std::string_view kDailyLimitKey = "publish.dailyLimit";
inline constexpr std::string_view kQuotaExceeded = "publish.quota_exceeded";
inline constexpr int kQuotaExceededStatus = 429;
using publish::kKstOffset;
using publish::kst_day;

// A counted job as stored: its creation stamp and, when scheduled, its schedule (any offset; no
// zone is Korean time).
struct CountedJob {
  std::string created_at;
  std::optional<std::string> publish_at;
};

// The setting clamped to 1 … 10; a value that is not a whole number gives the default.
std::int64_t daily_limit(db::Db& db);

// 00:00 Korean time of the day as a stored UTC stamp.
std::string day_start(std::chrono::sys_days day);
// The jobs that use the quota: publish mode, not private, succeeded, possibly submitted, or past
// their own check and not yet finished. Publish-now jobs only when made at or after
// `created_since`; scheduled ones whenever made.
std::vector<CountedJob> counted_publish_times(db::Db& db, std::string_view created_since);

// How many of the jobs become visible on the Korean day; a stamp that is not a time is skipped.
std::int64_t used_on(const std::vector<CountedJob>& jobs, std::chrono::sys_days day);
std::int64_t used_on(db::Db& db, std::chrono::sys_days day);
contract::PublishQuota current(db::Db& db, SysTime now);

// The one turn of the process for the stretch from a visible job's quota check through its pacing
// wait to its confirm press: held there, two jobs can never both take the last slot or share one
// pacing gap. Made once by whoever runs the jobs and handed to each.
class PublishTurn {
 public:
  [[nodiscard]] std::unique_lock<std::mutex> take() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
};

// Throws publish.quota_exceeded when the day the post becomes visible (the schedule's Korean
// date, or today) already holds `limit` counted jobs. `jobs` must hold that day's counted jobs.
void check(const std::vector<CountedJob>& jobs, std::int64_t limit,
           std::optional<SysTime> publish_at, SysTime now);
// The same against the store, for a job others will see (publish mode, not private). The caller
// holds the publish turn from here to the confirm press, so two jobs never share the last slot.
void check_quota(db::Db& db, std::optional<SysTime> publish_at, SysTime now);

}  // namespace vl::publish::quota
