#pragma once
// The time seam: everything that waits, paces, expires or stamps asks a Clock.
#include <chrono>
#include <memory>

namespace vl {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall time, for stamps.
  virtual SysTime now() const = 0;
  // Monotonic time, for deadlines and intervals.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class SystemClock final : public Clock {
 public:
  SysTime now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void sleep_for(std::chrono::milliseconds d) override;
};

// The process-wide clock. Callers hold what they get for as long as they use it, so a test that
// swaps the clock (set_clock, restoring the returned one) never pulls it from under a sleeper.
std::shared_ptr<Clock> clock();
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c);

}  // namespace vl
