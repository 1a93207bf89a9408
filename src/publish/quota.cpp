#include "publish/quota.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/repo/settings.hpp"

namespace vl::publish::quota {

namespace {

// A stored schedule may come with any offset; one without a zone is Korean time.
std::optional<SysTime> visible_time(const std::string& text, bool korean_when_bare) {
  const auto parsed = parse_iso8601(text);
  if (!parsed) return std::nullopt;
  if (!parsed->offset && korean_when_bare) return parsed->utc - kKstOffset;
  return parsed->utc;
}

}  // namespace

std::int64_t daily_limit(db::Db& db) {
  return std::clamp<std::int64_t>(
      db::repo::settings::get_whole(db, kDailyLimitKey, kDefaultDailyLimit), 1, kMaxDailyLimit);
}

std::chrono::sys_days kst_day(SysTime moment) {
  return std::chrono::floor<std::chrono::days>(moment + kKstOffset);
}

std::int64_t used_on(db::Db& db, std::chrono::sys_days day) {
  const std::string day_start = to_utc_iso(SysTime(day.time_since_epoch()) - kKstOffset);
  // Succeeded, or failed but possibly submitted: it has an address, it was interrupted after
  // the confirm button, or its submitting step was reached.
  const auto rows = db.query(
      "SELECT j.created_at, j.publish_at FROM publish_jobs j "
      "WHERE j.mode = 'publish' AND j.requested_visibility <> 'private' "
      "AND (j.publish_at IS NOT NULL OR j.created_at >= ?1) "
      "AND (j.status = 'succeeded' OR (j.status = 'failed' AND ("
      "  j.published_url IS NOT NULL OR j.error_code = 'publish.interrupted_after_submit' OR "
      "  EXISTS (SELECT 1 FROM publish_steps s WHERE s.job_id = j.id AND s.name = 'submitting' "
      "          AND s.status IN ('running', 'ok')))))",
      {day_start});
  std::int64_t used = 0;
  for (const auto& row : rows) {
    const bool scheduled = !row.is_null("publish_at");
    const auto at = scheduled ? visible_time(row.get<std::string>("publish_at"), true)
                              : visible_time(row.get<std::string>("created_at"), false);
    if (at && kst_day(*at) == day) ++used;
  }
  return used;
}

contract::PublishQuota current(db::Db& db, SysTime now) {
  return {used_on(db, kst_day(now)), daily_limit(db), true};
}

}  // namespace vl::publish::quota
