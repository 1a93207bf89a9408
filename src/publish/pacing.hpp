#pragma once
// A human rhythm between editor saves, for every job whatever its visibility: the blog service
// sees the rhythm of opening the editor and saving. It cannot be switched off, and its wait is
// never exactly the same twice, since a fixed wait repeated is itself a sign of automation.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"

namespace vl::db {
class Db;
}

namespace vl::publish::pacing {

inline constexpr std::string_view kMinIntervalKey = "publish.minIntervalSeconds";
inline constexpr std::int64_t kDefaultMinIntervalSeconds = 45;
inline constexpr std::int64_t kMinIntervalFloor = 20;
inline constexpr double kMinJitterSeconds = 3.0;
inline constexpr double kMaxJitterSeconds = 12.0;
inline constexpr double kMaxWaitSeconds = 300.0;

// At least 20 seconds, no upper bound; a value that is not a whole number gives 45.
std::int64_t min_interval_seconds(db::Db& db);

// min(gap + jitter, 300) seconds, where gap is what is left of the interval since the last
// write (none without one; a last write in the future counts as just now).
double delay_seconds(std::optional<double> elapsed, double min_interval, double jitter);

// A job that may have written to the editor, as its rows hold it.
struct WriteTrace {
  bool succeeded = false;
  std::optional<std::string> finished_at;  // of a succeeded job
  std::vector<std::string> step_times;     // every step's time, for a possibly submitted failure
};
// The latest editor write: a succeeded job's finish, a possibly submitted failure's latest step
// (its finish may be the start-up that closed it). A stamp without a zone is UTC; one that is
// not a time is skipped.
std::optional<SysTime> last_write(const std::vector<WriteTrace>& jobs);

// The write traces of the job store: succeeded jobs, and failed ones that may have been
// submitted (an address, an interruption after submit, or a "submitting" step reached).
std::vector<WriteTrace> write_traces(db::Db& db);
// `last_write` over the job store.
std::optional<SysTime> last_naver_write_at(db::Db& db);

// A number of seconds drawn evenly from 3 to 12.
double random_jitter();

// Waits out the rhythm on the process clock: logs the wait, tells `on_wait` the seconds just
// before (for the screen; it cannot shorten the wait), sleeps, and returns the seconds waited.
double wait_before_publish(std::optional<SysTime> last_write, std::int64_t min_interval,
                           const std::function<void(double)>& on_wait,
                           const std::function<double()>& jitter = random_jitter);

}  // namespace vl::publish::pacing
