/*
 * Counts the publish jobs that take a slot on one Korean day and refuses another once the day is
 * full. The store query picks the candidates, the counting step places them on their days, and the
 * check compares that count with the clamped setting. Reading and judging are separate, so the
 * rule also runs on a list already in memory.
 */
#include "publish/quota.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "core/errors.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/repo/settings.hpp"

namespace vl::publish::quota {

namespace {

std::string iso_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

}  // namespace

// A stored 0 becomes 1 and 25 becomes 10, so the setting can neither close the quota nor lift it.
std::int64_t daily_limit(db::Db& db) {
  return std::clamp<std::int64_t>(
      db::repo::settings::get_whole(db, kDailyLimitKey, kDefaultDailyLimit), 1, kMaxDailyLimit);
}

// Korean midnight comes nine hours before UTC midnight: 5 March gives 15:00 UTC on 4 March.
std::string day_start(std::chrono::sys_days day) {
  return to_utc_iso(SysTime(day.time_since_epoch()) - kKstOffset);
}

// A publish-now job belongs to the day it was made, so older ones are cut off here. A scheduled
// one may have been made weeks ahead, so `used_on` judges its day later. A failed job still counts
// when its URL, error code or submitting step shows the post may be out.
std::vector<CountedJob> counted_publish_times(db::Db& db, std::string_view created_since) {
  // A job between "preparing" and its end has passed its check and holds its slot; one that is
  // waiting or being checked does not yet.
  const auto rows = db.query(
      "SELECT j.created_at, j.publish_at FROM publish_jobs j "
      "WHERE j.mode = 'publish' AND j.requested_visibility <> 'private' "
      "AND (j.publish_at IS NOT NULL OR j.created_at >= ?1) "
      "AND (j.status IN ('succeeded', 'normalizing', 'injecting', 'configuring', 'submitting', "
      "  'verifying') OR (j.status = 'failed' AND ("
      "  j.published_url IS NOT NULL OR j.error_code = 'publish.interrupted_after_submit' OR "
      "  EXISTS (SELECT 1 FROM publish_steps s WHERE s.job_id = j.id AND s.name = 'submitting' "
      "          AND s.status IN ('running', 'ok')))))",
      {std::string(created_since)});
  std::vector<CountedJob> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back(
        {row.get<std::string>("created_at"), row.get<std::optional<std::string>>("publish_at")});
  }
  return out;
}

std::int64_t used_on(const std::vector<CountedJob>& jobs, std::chrono::sys_days day) {
  std::int64_t used = 0;
  for (const auto& job : jobs) {
    // A schedule decides the day even when the job was made on another one.
    const auto at = job.publish_at ? parse_moment(*job.publish_at, BareTime::korean)
                                   : parse_moment(job.created_at, BareTime::utc);
    // 15:30 UTC on 4 March is already 5 March in Korea and counts there.
    if (at && kst_day(*at) == day) ++used;
  }
  return used;
}

std::int64_t used_on(db::Db& db, std::chrono::sys_days day) {
  return used_on(counted_publish_times(db, day_start(day)), day);
}

contract::PublishQuota current(db::Db& db, SysTime now) {
  return {used_on(db, kst_day(now)), daily_limit(db), true};
}

void check(const std::vector<CountedJob>& jobs, std::int64_t limit,
           std::optional<SysTime> publish_at, SysTime now) {
  const auto day = kst_day(publish_at.value_or(now));
  const std::int64_t used = used_on(jobs, day);
  // With a limit of 3, two counted jobs let this one through and three stop it.
  if (used < limit) return;
  if (publish_at) {
    const std::chrono::year_month_day ymd{day};
    throw EngineError(
        std::string(kQuotaExceeded),
        fmt::format("{}월 {}일에는 이미 공개 글 {}편이 올라가거나 예약돼 있습니다(하루 {}편까지). "
                    "다른 날을 골라 예약해 주세요 — 비공개 · 임시저장은 상한을 쓰지 않습니다.",
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), used,
                    limit),
        kQuotaExceededStatus, "day=" + iso_date(day));
  }
  throw EngineError(
      std::string(kQuotaExceeded),
      fmt::format("오늘 올릴 수 있는 글 {}건을 다 쓰셨습니다. 내일 다시 열립니다. 지금 꼭 올리셔야 "
                  "하면 임시저장으로 끝내주세요 — 임시저장은 상한을 쓰지 않고, 네이버에서 직접 "
                  "발행하실 수 있습니다.",
                  limit),
      kQuotaExceededStatus);
}

void check_quota(db::Db& db, std::optional<SysTime> publish_at, SysTime now) {
  // Must be the day `check` works out, or the loaded jobs would not cover the day it counts.
  const auto day = kst_day(publish_at.value_or(now));
  check(counted_publish_times(db, day_start(day)), daily_limit(db), publish_at, now);
}

}  // namespace vl::publish::quota
