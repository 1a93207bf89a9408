#pragma once
// A thread pool that grows on demand up to a ceiling and lets idle threads go, so an idle engine
// holds few threads while bursts (open streams, scheduled work) never wait for a fixed few.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vl {

class Executor {
 public:
  struct Options {
    std::string thread_name = "vl-worker";
    std::size_t max_threads = 8;
    std::size_t keep_threads = 1;  // kept alive while idle
    std::chrono::milliseconds idle_timeout{30000};
  };
  explicit Executor(Options options);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `task` on a pool thread. Exceptions are logged, never propagated. Returns false once
  // the pool is shutting down.
  bool submit(std::function<void()> task);
  // Stops taking work; when `drain` the queued tasks still run. Joins every thread.
  void shutdown(bool drain = true);

  std::size_t threads() const;
  std::size_t busy() const;

 private:
  void worker_loop();

  // One idle worker, waiting to be handed work.
  struct Waiter {
    std::condition_variable cv;
    bool woken = false;
  };

  Options options_;
  mutable std::mutex mutex_;
  // Work goes to the worker that went idle last: waking them in turn would keep every thread of
  // a past burst alive under light, steady work, none ever idle long enough to end.
  std::vector<Waiter*> waiting_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // retired threads waiting to be joined
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  bool drain_ = true;
};

}  // namespace vl
