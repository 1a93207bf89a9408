#include "publish/pacing.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

#include "core/log.hpp"
#include "db/repo/settings.hpp"
#include "publish/publish_rules.hpp"

namespace vl::publish::pacing {

namespace {

constexpr log::Logger pacing_log("vellora.publish.pacing");

}  // namespace

std::int64_t min_interval_seconds(db::Db& db) {
  return std::max(db::repo::settings::get_whole(db, kMinIntervalKey, kDefaultMinIntervalSeconds),
                  kMinIntervalFloor);
}

double delay_seconds(std::optional<double> elapsed, double min_interval, double jitter) {
  const double gap = elapsed ? std::max(0.0, min_interval - std::max(0.0, *elapsed)) : 0.0;
  return std::min(gap + jitter, kMaxWaitSeconds);
}

std::optional<SysTime> last_write(const std::vector<WriteTrace>& jobs) {
  std::optional<SysTime> latest;
  const auto take = [&latest](const std::string& text) {
    const auto at = parse_moment(text, BareTime::utc);
    if (at && (!latest || *at > *latest)) latest = at;
  };
  for (const auto& job : jobs) {
    if (job.succeeded) {
      if (job.finished_at) take(*job.finished_at);
      continue;
    }
    for (const auto& t : job.step_times) take(t);
  }
  return latest;
}

double random_jitter() {
  // One generator for the process, seeded from the system's entropy, drawn under its lock.
  static std::mutex jitter_mutex;
  static std::mt19937_64 jitter_engine{std::random_device{}()};
  std::uniform_real_distribution<double> pick(kMinJitterSeconds, kMaxJitterSeconds);
  const std::lock_guard lock(jitter_mutex);
  return pick(jitter_engine);
}

double wait_before_publish(std::optional<SysTime> last_write, std::int64_t min_interval,
                           const std::function<void(double)>& on_wait,
                           const std::function<double()>& jitter) {
  const auto clock = vl::clock();
  std::optional<double> elapsed;
  if (last_write) {
    elapsed = std::chrono::duration<double>(clock->now() - *last_write).count();
  }
  const double j = std::clamp(jitter(), kMinJitterSeconds, kMaxJitterSeconds);
  const double delay = delay_seconds(elapsed, static_cast<double>(min_interval), j);
  pacing_log.info("휴먼 페이싱 대기", {{"delay_seconds", std::round(delay * 10.0) / 10.0},
                                       {"min_interval_seconds", min_interval}});
  if (on_wait) on_wait(delay);
  clock->sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(delay * 1000.0))));
  return delay;
}

std::vector<WriteTrace> write_traces(db::Db& db) {
  std::vector<WriteTrace> out;
  for (const auto& row : db.query(
           "SELECT j.id, j.status, j.finished_at, j.published_url, j.error_code, "
           "(SELECT status FROM publish_steps WHERE job_id = j.id AND name = 'submitting') AS sub "
           "FROM publish_jobs j WHERE j.status IN ('succeeded', 'failed')")) {
    WriteTrace t;
    t.succeeded = row.get<std::string>("status") == "succeeded";
    if (t.succeeded) {
      if (!row.is_null("finished_at")) t.finished_at = row.get<std::string>("finished_at");
      out.push_back(std::move(t));
      continue;
    }
    SubmitTrace trace;
    if (!row.is_null("published_url")) trace.published_url = row.get<std::string>("published_url");
    if (!row.is_null("error_code")) trace.error_code = row.get<std::string>("error_code");
    if (!row.is_null("sub")) trace.submitting_status = row.get<std::string>("sub");
    if (!maybe_submitted(trace)) continue;
    for (const auto& step :
         db.query("SELECT at FROM publish_steps WHERE job_id = ? AND at IS NOT NULL",
                  {row.get<std::string>("id")})) {
      t.step_times.push_back(step.get<std::string>("at"));
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<SysTime> last_naver_write_at(db::Db& db) {
  return last_write(write_traces(db));
}

}  // namespace vl::publish::pacing
