/*
 * Keeps a wall time and a steady time that move by equal steps under one mutex, and only when a
 * caller sleeps or advances.
 */
#include "support/manual_clock.hpp"

#include <stdexcept>

#include "core/time.hpp"

namespace vl::test {

// The steady time starts at its epoch, so it equals the sum of all moves so far.
ManualClock::ManualClock(SysTime start)
    : wall_(start), steady_(std::chrono::steady_clock::time_point{}) {}

SysTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

// Returns without blocking: sleeps of 200 ms and 400 ms move both times by 600 ms and are listed
// in that order.
void ManualClock::sleep_for(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(d);
  wall_ += d;
  steady_ += d;
}

// Unlike a sleep, this leaves no entry in sleeps_.
void ManualClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  wall_ += d;
  steady_ += d;
}

std::vector<std::chrono::milliseconds> ManualClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

SysTime at_utc(const char* iso) {
  auto parsed = parse_iso8601(iso);
  // Text that doesn't parse throws, with that text as the message.
  if (!parsed) throw std::invalid_argument(iso);
  return parsed->utc;
}

}  // namespace vl::test
