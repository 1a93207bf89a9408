#pragma once
// Stored timestamps: UTC ISO-8601 with milliseconds and "+00:00"; compared as text.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

namespace vl {

// The current moment from the process clock as a stored timestamp.
std::string utc_now();
std::string to_utc_iso(SysTime t);

// A parsed ISO-8601 date-time. `offset` is absent when the text named no zone
// (such a value is taken as UTC by to_utc_iso).
struct IsoDateTime {
  SysTime utc;
  std::optional<std::chrono::minutes> offset;
};

// Accepts YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS[.fff…]] with optional "Z" or ±HH:MM / ±HHMM / ±HH,
// and a blank in place of "T". Returns nullopt for anything else (no exceptions on bad input).
std::optional<IsoDateTime> parse_iso8601(std::string_view text);
// Same value as a stored timestamp; a value without a zone is UTC.
std::optional<std::string> to_utc_iso(std::string_view text);

// ISO-8601 in a fixed offset with milliseconds, e.g. "2026-03-01T18:30:00.125+09:00".
std::string to_iso_with_offset(SysTime t, std::chrono::minutes offset);
// The local time zone's offset at `t` (log lines carry local time).
std::chrono::minutes local_offset(SysTime t);

}  // namespace vl
