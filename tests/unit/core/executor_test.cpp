/*
 * Runs real threads against the pool to check that it grows while its tasks block, and that
 * shutdown finishes what was queued before it refuses more.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "core/executor.hpp"

namespace vl {
namespace {

TEST(Executor, GrowsForBlockedTasksUpToItsCeiling) {
  Executor pool(Executor::Options{"vl-test", 4, 0, std::chrono::milliseconds(1000)});
  std::latch started(4);
  std::atomic<bool> release{false};
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      started.count_down();
      while (!release) std::this_thread::yield();
    });
  }
  started.wait();  // four run at once although every one blocks
  EXPECT_EQ(pool.threads(), 4u);
  release = true;
  pool.shutdown(true);
}

TEST(Executor, ShutdownDrainsQueuedWorkAndRefusesNewWork) {
  std::atomic<int> ran{0};
  Executor pool(Executor::Options{"vl-test", 1, 0, std::chrono::milliseconds(1000)});
  // With a ceiling of one thread the tasks queue up, so shutdown has work left to drain.
  for (int i = 0; i < 50; ++i) pool.submit([&] { ++ran; });
  pool.submit([] { throw std::runtime_error("task failure stays inside the pool"); });
  pool.shutdown(true);
  EXPECT_EQ(ran, 50);
  // Refusal is reported by the return value, not by an exception.
  EXPECT_FALSE(pool.submit([&] { ++ran; }));
}

}  // namespace
}  // namespace vl
