#pragma once
// A clock that moves only when told; sleeping advances it at once so back-offs cost no time.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.hpp"

namespace vl::test {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(SysTime start);
  SysTime now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void sleep_for(std::chrono::milliseconds d) override;

  void advance(std::chrono::milliseconds d);
  // Every sleep asked for, in order.
  std::vector<std::chrono::milliseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  SysTime wall_;
  std::chrono::steady_clock::time_point steady_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Installs a clock as the process clock for a scope and restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> c) : previous_(set_clock(std::move(c))) {}
  ~ScopedClock() { set_clock(previous_); }

 private:
  std::shared_ptr<Clock> previous_;
};

SysTime at_utc(const char* iso);

}  // namespace vl::test
