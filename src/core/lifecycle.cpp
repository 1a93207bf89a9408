/*
 * Watches for signs that the process should end and then ends it. Two detached threads, one
 * reading standard input and one polling the parent process, call end_engine, which any other code
 * may call too. The first caller arms a timed guard, runs the registered closer, logs the reason,
 * runs the last step and exits; later callers are parked. The two callbacks are shared under one
 * mutex, and must be registered before the end begins to take part in it.
 */
#include "core/lifecycle.hpp"

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vl::lifecycle {

namespace {

constexpr log::Logger lifecycle_log("vellora.lifecycle");

std::mutex closer_mutex;
std::function<void()>& browser_closer() {
  static std::function<void()> c;
  return c;
}

std::function<void()>& orderly_end() {
  static std::function<void()> step;
  return step;
}

std::atomic<bool> ending{false};

// 1.5 s of exit grace plus 2.5 s for the browser.
constexpr std::chrono::milliseconds kGuard{4000};

void stdin_watch() {
  platform::set_thread_name("vl-stdin-watch");
  std::string line;
  for (;;) {
    if (!std::getline(std::cin, line)) {
      // end_engine does not return, so the next line is reached just when reading failed without
      // end of input.
      if (std::cin.eof()) end_engine("stdin EOF (부모 프로세스 소멸)");
      end_engine("stdin 읽기 실패");
    }
    if (is_shutdown_line(line)) end_engine("shutdown 요청");
  }
}

void parent_watch(std::int64_t pid) {
  platform::set_thread_name("vl-parent-watch");
  for (;;) {
    vl::clock()->sleep_for(std::chrono::milliseconds(2000));
    // The first two cases need no break because end_engine never returns.
    switch (platform::probe_parent(static_cast<long>(pid))) {
      case platform::ParentState::gone:
        end_engine("부모 PID 소멸");
      case platform::ParentState::exited:
        end_engine("부모 프로세스 종료 감지");
      case platform::ParentState::alive:
        break;
    }
  }
}

}  // namespace

// "  shutdown\r" counts, so CRLF input works; "Shutdown" and "shutdown now" do not, and a blank
// line is ignored.
bool is_shutdown_line(const std::string& line) {
  constexpr const char* kSpace = " \t\r\n\v\f";
  const auto b = line.find_first_not_of(kSpace);
  if (b == std::string::npos) return false;
  const auto e = line.find_last_not_of(kSpace);
  return line.compare(b, e - b + 1, "shutdown") == 0;
}

void install_watchdogs(std::int64_t parent_pid) {
  // Daemon-like: the process ends by fast exit, never by joining these.
  std::thread(stdin_watch).detach();
  if (parent_pid > 0) std::thread(parent_watch, parent_pid).detach();
}

void set_browser_closer(std::function<void()> closer) {
  std::lock_guard lock(closer_mutex);
  browser_closer() = std::move(closer);
}

void set_orderly_end(std::function<void()> step) {
  std::lock_guard lock(closer_mutex);
  orderly_end() = std::move(step);
}

void end_engine(const std::string& reason) {
  // exchange returns the former value, so exactly one caller sees false and goes on. The others
  // must not return, as the function is noreturn, and sleep until the process exits.
  if (ending.exchange(true)) {
    // Someone else is ending the process; their guard ends it at the latest.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Armed first: the steps below can block (stderr blocks forever once the reader is gone).
  std::thread([] {
    // Ends the process after 4000 ms with the same exit code 0, even if the closer, the logging or
    // the last step hangs.
    platform::set_thread_name("vl-exit-guard");
    std::this_thread::sleep_for(kGuard);
    platform::fast_exit(0);
  }).detach();

  std::function<void()> closer;
  std::function<void()> last_step;
  {
    // Both callbacks are copied here and run after the lock is released, so a slow one does not
    // block the setters and may call them itself.
    std::lock_guard lock(closer_mutex);
    closer = browser_closer();
    last_step = orderly_end();
  }
  if (closer) {
    try {
      closer();
    } catch (const std::exception& e) {
      lifecycle_log.warning("브라우저를 곱게 닫지 못했다", {{"reason", exception_type_name(e)}});
    } catch (...) {
      lifecycle_log.warning("브라우저를 곱게 닫지 못했다", {{"reason", "unknown"}});
    }
  }
  lifecycle_log.info("사이드카 종료", {{"reason", reason}});
  if (last_step) last_step();
  platform::fast_exit(0);
}

}  // namespace vl::lifecycle
