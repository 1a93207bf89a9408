/*
 * Turns a sent publish time into the text to store, after comparing it with the clock in UTC.
 */
#include "api/publish_time.hpp"

#include <chrono>

#include "contracts/model.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/time.hpp"

namespace vl::api {

namespace {

constexpr std::chrono::hours kKoreanOffset{9};

}  // namespace

std::string stored_publish_at(const std::string& sent) {
  const auto parsed = parse_iso8601(sent);
  if (!parsed) throw contract::ValidationError({"publishAt"});
  // Without an offset the parsed value is Korean wall time: 09:00 is compared as 00:00 UTC.
  const SysTime at = parsed->offset ? parsed->utc : parsed->utc - kKoreanOffset;
  if (at < clock()->now()) {
    throw EngineError("request.invalid", "예약 시간이 이미 지났습니다.", 422,
                      "문제 필드: publishAt");
  }
  return parsed->offset ? sent : to_iso_with_offset(at, kKoreanOffset);
}

}  // namespace vl::api
