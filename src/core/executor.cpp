/*
 * Runs submitted tasks on threads started on demand. submit queues a task, then starts a thread or
 * wakes an idle one; worker_loop takes tasks from the front, runs them without the lock and
 * retires after an idle timeout. A retired thread leaves its id for a later submit to join, while
 * shutdown takes over the handles itself. The queue, counters, handles and waiters are shared
 * under one mutex.
 */
#include "core/executor.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vl {

namespace {
constexpr log::Logger executor_log("vellora.executor");
}  // namespace

Executor::Executor(Options options) : options_(std::move(options)) {
  options_.max_threads = std::max<std::size_t>(1, options_.max_threads);
}

Executor::~Executor() {
  shutdown(false);
}

bool Executor::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  // Join threads that retired since the last call so their handles do not pile up.
  if (!finished_.empty()) {
    for (auto id : finished_) {
      auto it = std::find_if(threads_.begin(), threads_.end(),
                             [&](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        it->join();  // it released the lock for the last time when it retired
        threads_.erase(it);
      }
    }
    finished_.clear();
  }
  // The new task is already in the queue. With one idle worker and one task, 1 < 1 is false and
  // that worker is woken; a second task arriving before it wakes gives 1 < 2 and starts another
  // thread.
  if (idle_ < queue_.size() && live_ < options_.max_threads) {
    ++live_;
    threads_.emplace_back([this] { worker_loop(); });
  } else if (!waiting_.empty()) {
    Waiter* w = waiting_.back();
    waiting_.pop_back();
    w->woken = true;
    w->cv.notify_one();
  }
  return true;
}

void Executor::worker_loop() {
  platform::set_thread_name(options_.thread_name);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      Waiter me;
      waiting_.push_back(&me);
      ++idle_;
      const bool woke =
          me.cv.wait_for(lock, options_.idle_timeout, [&] { return stopping_ || me.woken; });
      --idle_;
      // submit has already removed a woken waiter. After a timeout or stop the pointer must go
      // here, because `me` dies with this iteration.
      if (!me.woken) std::erase(waiting_, &me);
      // live_ counts this thread too, so with keep_threads at 1 the last worker keeps waiting.
      if (!woke && queue_.empty() && live_ > options_.keep_threads) break;
      continue;
    }
    if (stopping_ && !drain_) break;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      executor_log.exception("백그라운드 작업 실패", e, {{"type", exception_type_name(e)}});
    } catch (...) {
      executor_log.error("백그라운드 작업 실패");
    }
    lock.lock();
  }
  --live_;
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

void Executor::shutdown(bool drain) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      drain_ = drain;
      if (!drain) queue_.clear();
    }
    // Handles are taken under the lock but joined after it is released, since the workers need the
    // mutex to finish.
    threads.swap(threads_);
    finished_.clear();
    for (Waiter* w : waiting_) w->cv.notify_one();
  }
  for (auto& t : threads) {
    // A thread cannot join itself, so a pool thread that calls shutdown is detached instead.
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
      t.join();
    } else if (t.joinable()) {
      t.detach();
    }
  }
}

std::size_t Executor::threads() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::size_t Executor::busy() const {
  std::lock_guard lock(mutex_);
  return live_ - idle_;
}

}  // namespace vl
