#include "publish/publish_rules.hpp"

#include "core/time.hpp"

namespace vl::publish {

std::chrono::sys_days kst_day(SysTime moment) {
  return std::chrono::floor<std::chrono::days>(moment + kKstOffset);
}

std::optional<SysTime> parse_moment(std::string_view text, BareTime bare) {
  const auto parsed = parse_iso8601(text);
  if (!parsed) return std::nullopt;
  if (!parsed->offset && bare == BareTime::korean) return parsed->utc - kKstOffset;
  return parsed->utc;
}

std::string to_kst_iso(SysTime moment) {
  return to_iso_with_offset(moment, kKstOffset);
}

bool maybe_submitted(const SubmitTrace& detail) {
  if (detail.published_url && !detail.published_url->empty()) return true;
  if (detail.error_code == kInterruptedAfterSubmit) return true;
  return detail.submitting_status == "running" || detail.submitting_status == "ok";
}

}  // namespace vl::publish
