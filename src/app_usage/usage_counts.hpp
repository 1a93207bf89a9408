#pragma once
// Daily counts of a closed list of features, kept for the shell to send on and acknowledge.
// Only a day, an event name and a number are stored: nothing the owner wrote or where.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace vl::db {
class Db;
}

namespace vl::app_usage {

// The only names that are counted.
inline constexpr std::array<std::string_view, 11> kEvents = {
    "app_open",      "compose",           "publish_public", "publish_private",
    "publish_draft", "publish_scheduled", "gate_fact",      "gate_quality",
    "style_learn",   "checkup",           "error"};

inline constexpr std::int64_t kFormat = 1;
// Days kept and offered, today not included.
inline constexpr int kMaxDays = 14;
inline constexpr std::int64_t kMaxCount = 10000;
// A JSON boolean; never set means on.
inline constexpr std::string_view kShareKey = "usage.share";

// An event outside kEvents: a caller's mistake, not the owner's.
struct UnknownUsageEvent : std::invalid_argument {
  explicit UnknownUsageEvent(std::string_view event);
  std::string event;
};

bool is_event(std::string_view event);

// The calendar day in Korea (UTC+9, no daylight saving) as "YYYY-MM-DD".
std::string kst_day(SysTime moment);

// True unless the stored switch is exactly false.
bool enabled(db::Db& db);
// Switching off also deletes everything counted.
void set_enabled(db::Db& db, bool on);

// One more of `event` today, capped at kMaxCount; nothing when counting is off. Throws
// UnknownUsageEvent for a name outside the list. One statement, so it joins the caller's
// transaction when there is one.
void bump(db::Db& db, std::string_view event, SysTime now);
void bump(db::Db& db, std::string_view event);

// What features call: the count runs in a savepoint of its own, so a failure undoes only the
// count, and it is logged and swallowed, never reaching the feature.
void bump_quietly(db::Db& db, std::string_view event);
// The same on a connection of its own.
void bump_quietly(std::string_view event);

struct UsageDay {
  std::string day;
  std::map<std::string, std::int64_t> counts;
};
struct UsagePayload {
  std::int64_t format = kFormat;
  std::vector<UsageDay> days;  // oldest first
};

// Drops days older than kMaxDays, then the finished days (before today), at most kMaxDays of
// them, oldest first; nothing when counting is off or no finished day holds a count.
std::optional<UsagePayload> pending(db::Db& db, SysTime now);

// Deletes every day on or before `day` that is also before today, and returns the rows deleted.
// A `day` that is not a real date in "YYYY-MM-DD" form deletes nothing.
std::int64_t ack(db::Db& db, std::string_view day, SysTime now);

}  // namespace vl::app_usage
