#pragma once
// The one browser of the engine and the thread that owns it. The browser layer may only be used
// from the thread that launched it, while requests and jobs arrive on many threads: the owner
// thread ("vl-browser") holds the browser from launch to close and serves work items one at a
// time, in arrival order; every other thread hands it work and waits for the answer.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "browser/browser.hpp"

namespace vl {
struct Settings;
}

namespace vl::publish {

inline constexpr std::chrono::seconds kDefaultTimeout{120};
inline constexpr std::chrono::seconds kRetiredJoinSeconds{5};
inline constexpr std::chrono::seconds kStartWait{90};
inline constexpr std::chrono::seconds kStopWait{30};
// Installed browsers tried, in this order, before our own Chromium.
inline constexpr browser::Channel kBrowserChannels[] = {browser::Channel::chrome,
                                                        browser::Channel::msedge};
inline constexpr std::string_view kLaunchArgs[] = {"--disable-blink-features=AutomationControlled"};

inline constexpr std::string_view kNoBrowserMessage =
    "글을 올리려면 크롬(Chrome) 또는 엣지(Edge)가 필요합니다. 이 PC 에서 둘 다 열지 못했습니다. "
    "크롬을 설치한 뒤 다시 시도해 주세요.";
inline constexpr std::string_view kNoWindowMessage =
    "크롬 창이 닫혀 있어서 멈췄습니다. 다시 누르시면 창을 새로 열어 이어서 합니다 — 하는 동안에는 "
    "크롬 창을 닫지 말아 주세요.";

// What was launched, kept for remote support.
struct BrowserInfo {
  // "channel:chrome", "channel:msedge" or "bundled:chromium" ("custom" for the executable
  // override), followed by "+nosandbox" when the sandbox had to be switched off.
  std::string runtime;
  std::filesystem::path profile_dir;
};

// One browser to try. The list is tried in order with the sandbox on, then again with it off.
struct LaunchCandidate {
  std::string name;                  // "chrome", "msedge", "bundled" or "custom"; names failures
  std::string runtime;               // BrowserInfo::runtime without the sandbox tag
  std::filesystem::path executable;  // when set, exactly this program
  std::vector<browser::Channel> channels;  // otherwise the first installed of these
};

// Our own Chromium inside the browsers folder (where it would be; it may be missing).
std::filesystem::path bundled_chromium_path(const std::filesystem::path& browsers_dir);
// The Chromium the "bundled" candidate launches: the browsers folder's when it is there, else a
// Chromium installed on the system.
std::optional<std::filesystem::path> find_bundled_chromium(
    const std::filesystem::path& browsers_dir);
// chrome, msedge, bundled; or, when an executable override is given, that program alone.
std::vector<LaunchCandidate> launch_candidates(const std::filesystem::path& override_executable,
                                               const std::filesystem::path& browsers_dir);

// Whether an exception from work means the browser itself is gone: the layer's closed-browser and
// closed-target errors, or a protocol error whose browser text says so.
bool is_browser_gone(const std::exception& e);

// Thrown by the browser layer's step guard into a work item whose caller gave up (time-out or
// engine exit): the work stops before its next step reaches the browser.
struct WorkCancelled : std::runtime_error {
  WorkCancelled() : std::runtime_error("work item cancelled; its caller stopped waiting") {}
};

struct BrowserSessionOptions {
  std::filesystem::path profile_dir;
  // Every candidate starts from these (headless in development, extra arguments, protocol
  // time-outs); `executable`, when set, is the override that replaces discovery.
  browser::LaunchOptions launch;
  // Pins the browsers folder before the first launch and returns it.
  std::function<std::filesystem::path()> browsers_path;
  // The candidates for a browsers folder; by default launch_candidates(launch.executable, dir).
  std::function<std::vector<LaunchCandidate>(const std::filesystem::path& browsers_dir)> candidates;
  std::chrono::milliseconds start_wait = kStartWait;
  std::chrono::milliseconds stop_wait = kStopWait;
  std::chrono::milliseconds retired_join = kRetiredJoinSeconds;
};

// The engine's options: executable override and development headless from the settings, the
// browsers folder pinned through Settings::ensure_browsers_path.
BrowserSessionOptions session_options_from(const Settings& settings,
                                           std::filesystem::path profile_dir);

namespace detail {
struct Owner;
}

class BrowserSession {
 public:
  explicit BrowserSession(BrowserSessionOptions options);
  ~BrowserSession();  // stop()
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  // Idempotent while a usable browser is up; otherwise launches a fresh owner thread and waits
  // for it. run() calls it.
  BrowserInfo start();
  // Lets queued work run, closes the browser and ends the owner thread. A browser that has not
  // closed by the end of the wait is killed, so a later launch never meets it on the profile.
  void stop();
  // The owner thread is up, serving, and its browser has not died.
  bool running() const;
  std::optional<BrowserInfo> info() const;
  // Entries waiting behind the work in progress.
  std::size_t queued() const;
  // Leases held, and callers whose work is queued or running: the browser is busy while this is
  // above zero.
  std::size_t in_flight() const { return in_flight_.load(); }

  // Runs work(browser) on the owner thread and returns its result, or raises its exception
  // here. The work is moved into the queue and may outlive this call: after a time-out it is
  // cancelled at its next browser step, so it must own what it uses (capture by value).
  // retry_if_closed: when the browser died, launch a new one and run the work once more; only
  // for work that changes nothing.
  template <class F>
  std::invoke_result_t<F&, browser::Browser&> run(F work,
                                                  std::chrono::seconds timeout = kDefaultTimeout,
                                                  bool retry_if_closed = false) {
    using R = std::invoke_result_t<F&, browser::Browser&>;
    static_assert(!std::is_reference_v<R>, "work returns a value, not a reference");
    auto fn = std::make_shared<F>(std::move(work));
    if constexpr (std::is_void_v<R>) {
      run_erased([fn](browser::Browser& b) { (*fn)(b); }, timeout, retry_if_closed);
    } else {
      auto slot = std::make_shared<std::optional<R>>();
      run_erased([fn, slot](browser::Browser& b) { slot->emplace((*fn)(b)); }, timeout,
                 retry_if_closed);
      return std::move(**slot);
    }
  }

 private:
  std::shared_ptr<detail::Owner> start_owner();
  void run_erased(std::function<void(browser::Browser&)> work, std::chrono::seconds timeout,
                  bool retry_if_closed);
  std::shared_ptr<detail::Owner> current() const;
  void set_current(std::shared_ptr<detail::Owner> owner);
  // Waits for an owner thread to end and joins it; one that does not end in time has its
  // browser killed and is let go (it holds only its own state).
  void finish_thread(const std::shared_ptr<detail::Owner>& owner, std::chrono::milliseconds wait);

  BrowserSessionOptions options_;
  std::mutex start_stop_mutex_;  // serialises start and stop
  mutable std::mutex owner_mutex_;
  std::shared_ptr<detail::Owner> owner_;
  std::thread thread_;
  std::atomic<std::size_t> in_flight_{0};

  friend std::shared_ptr<BrowserSession> lease(std::shared_ptr<BrowserSession> session);
};

// A hold on the session that counts as in flight until its last copy is dropped, so the time
// between taking the browser and handing it work is covered too.
std::shared_ptr<BrowserSession> lease(std::shared_ptr<BrowserSession> session);

// The engine's ending path: cancels the work of every live owner thread, closes their browsers
// in an orderly way when that fits in `wait`, and kills them by process id otherwise.
void close_browsers_for_exit(std::chrono::milliseconds wait);

}  // namespace vl::publish
