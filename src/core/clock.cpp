/*
 * Supplies real time and sleeping, and holds the replaceable process-wide clock.
 */
#include "core/clock.hpp"

#include <mutex>
#include <thread>

namespace vl {

SysTime SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

void SystemClock::sleep_for(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

namespace {
// Guards only the shared pointer; calls on the Clock itself, sleeps included, run outside the
// lock.
std::mutex clock_mutex;
std::shared_ptr<Clock>& current() {
  // Built on first use, so it is ready even during static initialisation elsewhere.
  static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}
}  // namespace

std::shared_ptr<Clock> clock() {
  std::lock_guard lock(clock_mutex);
  return current();
}

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) {
  std::lock_guard lock(clock_mutex);
  auto old = current();
  // Null brings back a SystemClock, so clock() does not return null.
  current() = c ? std::move(c) : std::make_shared<SystemClock>();
  return old;
}

}  // namespace vl
