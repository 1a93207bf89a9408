#pragma once
// Rules every publish path shares: Korean time and what counts as a post that may be out.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace vl::publish {

// Korean time: UTC+9 all year. Every schedule is shown, floored, picked and counted in it,
// whatever offset it was stored with.
inline constexpr std::chrono::hours kKstOffset{9};

// The Korean calendar date of a moment.
std::chrono::sys_days kst_day(SysTime moment);

// What a stored ISO text without a zone means: Korean time for a schedule the owner typed, UTC
// for the engine's own stamps.
enum class BareTime { korean, utc };
// A trailing "Z" is UTC and an offset is honoured; nothing for a text that is not a time.
std::optional<SysTime> parse_moment(std::string_view text, BareTime bare);
// The same moment written with "+09:00" and milliseconds.
std::string to_kst_iso(SysTime moment);

// What a job left behind that says whether the confirm button may have been pressed.
struct SubmitTrace {
  std::optional<std::string> published_url;
  std::optional<std::string> error_code;
  std::optional<std::string> submitting_status;  // the "submitting" step's status, if it has one
};

// It has an address, or it was interrupted after the confirm button, or its "submitting" step
// was reached ("running" means nobody knows whether the button was pressed). Such a job is never
// run again from the start, and counts for the quota and the pacing as if it went out.
bool maybe_submitted(const SubmitTrace& detail);

inline constexpr std::string_view kInterrupted = "publish.interrupted";
inline constexpr std::string_view kInterruptedMessage =
    "앱이 닫혀 글 올리기가 멈췄습니다. 네이버의 확정 버튼을 누르기 전이었습니다 — [다시 올리기] 로 "
    "다시 올릴 수 있습니다.";
inline constexpr std::string_view kInterruptedAfterSubmit = "publish.interrupted_after_submit";
inline constexpr std::string_view kAfterSubmitMessage =
    "앱이 닫혀 글 올리기가 멈췄습니다. 확정 버튼을 누른 뒤였을 수 있어 다시 올리지 않습니다 — "
    "네이버 "
    "블로그(임시저장이면 임시저장함)에서 올라갔는지 확인해 주세요.";

}  // namespace vl::publish
