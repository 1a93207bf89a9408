#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/clock.hpp"
#include "support/manual_clock.hpp"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Sleeps until released, so a swap can happen while a thread is inside sleep_for.
class GateClock final : public Clock {
 public:
  SysTime now() const override { return SysTime{}; }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {
    entered.set_value();
    release.get_future().wait();
    woke = true;  // touches the object after the swap: it must still be alive
  }
  std::promise<void> entered;
  std::promise<void> release;
  bool woke = false;
};

TEST(Clock, SwappingNeverPullsTheClockFromUnderASleeper) {
  auto gate = std::make_shared<GateClock>();
  std::weak_ptr<GateClock> watch = gate;
  auto entered = gate->entered.get_future();
  const auto previous = set_clock(gate);
  std::thread sleeper([] { clock()->sleep_for(1s); });
  entered.wait();
  // The test lets go of the clock and swaps it out while the sleeper is still inside it.
  auto* raw = gate.get();
  gate.reset();
  set_clock(previous);
  EXPECT_FALSE(watch.expired());
  raw->release.set_value();
  sleeper.join();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace vl
