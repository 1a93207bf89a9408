/*
 * Runs browser work one item at a time on a dedicated thread, while callers on other threads wait
 * for the result. run_erased makes sure an owner thread is up, puts an Item on its queue and
 * blocks on the Item's future; owner_main launches the browser, and serve runs the items in order
 * and settles their promises. An Owner is used for one thread only: once it has retired or
 * finished, the next start_owner ends it and makes another. start_stop_mutex_ keeps starts and
 * stops apart, and process exit reaches the owners through a registry.
 */
#include "publish/browser_session.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <iterator>
#include <set>
#include <utility>

#include "core/ascii.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/lifecycle.hpp"
#include "core/log.hpp"
#include "platform/programs.hpp"
#include "platform/system.hpp"

namespace vl::publish {

namespace {

constexpr log::Logger browser_session_log("vellora.publish.browser");

// run_erased compares against this code to decide on a second attempt, so an error carrying it
// means the work may be run again.
constexpr const char* kClosedCode = "publish.browser_closed";
// Words of a protocol error reply from the browser (lower case) that mean the page or the
// browser under the command is gone.
constexpr std::string_view kBrowserGoneWords[] = {"has been closed", "connection closed",
                                                  "browser has been disconnected", "target closed",
                                                  "browser closed"};
// Of the 2.5 s the exit guard leaves for the browser, this much goes to an orderly close.
constexpr std::chrono::milliseconds kExitCloseWait{2000};

EngineError closed_error() {
  return EngineError(kClosedCode, std::string(kNoWindowMessage), 409);
}

// "LaunchError" for vl::browser::LaunchError: the failure list stays short enough to read.
std::string short_type_name(const std::exception& e) {
  std::string name = exception_type_name(e);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

// ----- candidates ------------------------------------------------------------------------------

std::filesystem::path bundled_chromium_path(const std::filesystem::path& browsers_dir) {
  const char* program = browser::host_os() == browser::HostOs::windows ? "chrome.exe" : "chrome";
  return browsers_dir / "chromium" / program;
}

std::optional<std::filesystem::path> find_bundled_chromium(
    const std::filesystem::path& browsers_dir) {
  if (!browsers_dir.empty()) {
    auto own = bundled_chromium_path(browsers_dir);
    if (platform::is_executable_file(own)) return own;
  }
  browser::LaunchOptions system;
  system.channels = {browser::Channel::chromium};
  if (auto found = browser::find_executable(system)) return found->path;
  return std::nullopt;
}

// The order of the list is the order launch() tries. The bundled entry comes last and is present
// even without a file under browsers_dir; its executable then stays empty and only the chromium
// channel is given.
std::vector<LaunchCandidate> launch_candidates(const std::filesystem::path& override_executable,
                                               const std::filesystem::path& browsers_dir) {
  // The override is a support and development switch: it means "this program", so discovery
  // is not consulted at all.
  if (!override_executable.empty()) return {{"custom", "custom", override_executable, {}}};
  std::vector<LaunchCandidate> out;
  for (const browser::Channel channel : kBrowserChannels) {
    const std::string name(to_text(channel));
    out.push_back({name, "channel:" + name, {}, {channel}});
  }
  LaunchCandidate bundled{"bundled", "bundled:chromium", {}, {browser::Channel::chromium}};
  if (!browsers_dir.empty()) {
    auto own = bundled_chromium_path(browsers_dir);
    if (platform::is_executable_file(own)) bundled.executable = own;
  }
  out.push_back(std::move(bundled));
  return out;
}

// Typed errors decide at once; a protocol error is matched by its lower-cased text, so "Target
// closed" counts through "target closed". A true answer makes serve() retire the whole owner, not
// just fail one item.
bool is_browser_gone(const std::exception& e) {
  if (dynamic_cast<const browser::BrowserClosedError*>(&e) ||
      dynamic_cast<const browser::TargetClosedError*>(&e)) {
    return true;
  }
  // Only the browser's own refusal text is read; messages of ours, of a page's script or quoting
  // a selector never count, so a page cannot make us drop the browser by what it says.
  const auto* refused = dynamic_cast<const browser::ProtocolError*>(&e);
  if (!refused) return false;
  const std::string text = ascii_lower(refused->protocol_message);
  return std::any_of(std::begin(kBrowserGoneWords), std::end(kBrowserGoneWords),
                     [&](std::string_view words) { return text.find(words) != std::string::npos; });
}

BrowserSessionOptions session_options_from(const Settings& settings,
                                           std::filesystem::path profile_dir) {
  BrowserSessionOptions o;
  // Must come before the next line, which moves profile_dir away.
  o.launch = browser::launch_options_from(settings, profile_dir);
  o.profile_dir = std::move(profile_dir);
  // Captures the folder by value, because this runs later on the owner thread, when `settings` may
  // no longer exist.
  o.browsers_path = [dir = settings.browsers_dir] {
    Settings pinned;
    pinned.browsers_dir = dir;
    return pinned.ensure_browsers_path();
  };
  return o;
}

// ----- the owner thread's shared state ---------------------------------------------------------

namespace detail {

// Shared by the waiting caller and the owner thread, so the promise outlives a caller that timed
// out. The promise may be settled once only; a second set would throw std::future_error.
// `cancelled` is atomic because one thread sets it while another reads it.
struct Item {
  std::function<void(browser::Browser&)> work;  // empty: the shutdown marker
  std::promise<void> done;
  std::atomic<bool> cancelled{false};
};

// One owner thread's life. A new thread gets a new Owner, so a relaunch starts with a clear
// ready signal, error slot and retired flag, and a thread that had to be let go keeps its own.
struct Owner {
  // Guards queue, accepting and in_progress.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::deque<std::shared_ptr<Item>> queue;
  bool accepting = true;
  std::shared_ptr<Item> in_progress;

  // Guards ready, done, error and info. `ready` means that the launch attempt is over, whether it
  // worked or not, so a waiter must look at `error` next.
  mutable std::mutex state_mutex;
  std::condition_variable state_cv;
  bool ready = false;
  bool done = false;
  std::exception_ptr error;
  std::optional<BrowserInfo> info;

  std::atomic<bool> retired{false};

  // Keeps the pointer valid while kill_browser() uses it from another thread: owner_main clears it
  // under this lock before it destroys the browser.
  std::mutex browser_mutex;
  browser::Browser* browser = nullptr;

  // Owner thread only: the item whose steps the guard watches.
  Item* active = nullptr;

  // On false the item was not taken over and the caller must settle its promise. Check and push
  // share one lock, so close_queue() cannot slip between them and leave an item nobody serves.
  bool enqueue(std::shared_ptr<Item> item) {
    std::lock_guard lock(queue_mutex);
    if (!accepting) return false;
    queue.push_back(std::move(item));
    queue_cv.notify_one();
    return true;
  }

  // Blocks without a time limit, so an idle owner wakes only for new work or a marker. in_progress
  // is set under the same lock as the pop, so prepare_exit() finds an item either in the queue or
  // in progress, with no gap between.
  std::shared_ptr<Item> take() {
    std::unique_lock lock(queue_mutex);
    queue_cv.wait(lock, [&] { return !queue.empty(); });
    auto item = std::move(queue.front());
    queue.pop_front();
    in_progress = item;
    return item;
  }

  // Serving has ended: nothing more is accepted; what is still queued is handed back.
  std::deque<std::shared_ptr<Item>> close_queue() {
    std::lock_guard lock(queue_mutex);
    accepting = false;
    in_progress.reset();
    return std::exchange(queue, {});
  }

  // The engine is ending: stop the work in progress at its next step and close right after it.
  std::deque<std::shared_ptr<Item>> prepare_exit() {
    std::lock_guard lock(queue_mutex);
    if (in_progress) in_progress->cancelled = true;
    auto left = std::exchange(queue, {});
    // If serving has already ended, nobody would take a marker. Otherwise the queue was just
    // emptied, so the marker is the next thing take() returns.
    if (accepting) {
      accepting = false;
      queue.push_back(std::make_shared<Item>());
      queue_cv.notify_one();
    }
    return left;
  }

  std::size_t queued() {
    std::lock_guard lock(queue_mutex);
    return queue.size();
  }

  void kill_browser() noexcept {
    std::lock_guard lock(browser_mutex);
    if (browser) browser->close_now();
  }

  bool wait_ready(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_mutex);
    return state_cv.wait_for(lock, wait, [&] { return ready; });
  }

  bool wait_done(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_mutex);
    return state_cv.wait_for(lock, wait, [&] { return done; });
  }

  bool is_done() const {
    std::lock_guard lock(state_mutex);
    return done;
  }

  std::exception_ptr failure() const {
    std::lock_guard lock(state_mutex);
    return error;
  }

  std::optional<BrowserInfo> current_info() const {
    std::lock_guard lock(state_mutex);
    return info;
  }
};

}  // namespace detail

namespace {

using detail::Item;
using detail::Owner;

// Everything the thread needs from the session's options, copied, so that a thread finish_thread()
// had to detach does not reach back into a BrowserSession that may be gone.
struct LaunchConfig {
  std::filesystem::path profile_dir;
  browser::LaunchOptions launch;
  std::function<std::filesystem::path()> browsers_path;
  std::function<std::vector<LaunchCandidate>(const std::filesystem::path&)> candidates;
};

// Markers have no work and nobody waiting on them, so they are skipped. The others get the closed
// error, which lets run_erased try again.
void fail_all(const std::deque<std::shared_ptr<Item>>& items) {
  for (const auto& item : items) {
    if (item->work) item->done.set_exception(std::make_exception_ptr(closed_error()));
  }
}

// Live owners of the whole process, for the engine's ending path.
std::mutex registry_mutex;
// Weak pointers, so the registry does not keep a finished owner alive; register_owner drops the
// expired ones. Hold registry_mutex while using the result.
std::vector<std::weak_ptr<Owner>>& registry() {
  static std::vector<std::weak_ptr<Owner>> r;
  return r;
}

void register_owner(const std::shared_ptr<Owner>& owner) {
  static std::once_flag closer;
  std::call_once(closer, [] {
    lifecycle::set_browser_closer([] { close_browsers_for_exit(kExitCloseWait); });
  });
  std::lock_guard lock(registry_mutex);
  auto& r = registry();
  r.erase(std::remove_if(r.begin(), r.end(), [](const auto& w) { return w.expired(); }), r.end());
  r.push_back(owner);
}

// Tries every candidate with the sandbox before any without it: A and B are tried as A, B,
// A+nosandbox, B+nosandbox, and the first that starts wins. If none does, the collected reasons go
// into the error, such as "custom=LaunchError / custom+nosandbox=LaunchError".
std::pair<std::unique_ptr<browser::Browser>, std::string> launch(
    const LaunchConfig& cfg, const std::filesystem::path& browsers_dir) {
  std::filesystem::create_directories(cfg.profile_dir);
  const auto candidates = cfg.candidates ? cfg.candidates(browsers_dir)
                                         : launch_candidates(cfg.launch.executable, browsers_dir);
  std::string failures;
  for (const bool sandbox : {true, false}) {
    const std::string tag = sandbox ? "" : "+nosandbox";
    for (const auto& c : candidates) {
      // A fresh copy for each attempt, so the extra arguments appended below do not pile up from
      // one candidate to the next.
      browser::LaunchOptions o = cfg.launch;
      o.profile_dir = cfg.profile_dir;
      o.executable = c.executable;
      o.channels = c.channels;
      o.sandbox =
          sandbox ? browser::LaunchOptions::Sandbox::on : browser::LaunchOptions::Sandbox::off;
      for (auto a : kLaunchArgs) o.extra_args.emplace_back(a);
      try {
        auto b = browser::Browser::launch(o);
        if (!sandbox) {
          // Some security software refuses the sandboxed start; the product stays usable, and
          // the runtime's tag tells remote support why Chrome shows its warning bar.
          browser_session_log.warning(
              "샌드박스를 끄고 브라우저를 띄웠다 — 크롬 위쪽에 보안 경고 줄이 보인다",
              {{"candidate", c.name}});
        }
        return {std::move(b), c.runtime + tag};
      } catch (const std::exception& e) {
        if (!failures.empty()) failures += " / ";
        failures += c.name + tag + "=" + short_type_name(e);
        if (c.name != "bundled") {
          browser_session_log.warning(
              "브라우저 채널을 열지 못했다",
              {{"channel", c.name}, {"sandbox", sandbox}, {"reason", short_type_name(e)}});
        }
      }
    }
  }
  throw EngineError("publish.no_browser", std::string(kNoBrowserMessage), 503, failures);
}

// Tabs a cancelled item opened stay behind, since its own closing step was cancelled too; the
// last tab is kept, because closing it would end the browser.
void close_pages_left_by(browser::Browser& b, const std::set<std::string>& before) {
  // `open` counts the kept tabs too. With A in `before` and A, B, C open, B and C are closed (3,
  // 2, 1). If A is gone and only B and C are open, B is closed and C stays as the last tab.
  auto pages = b.pages();
  std::size_t open = pages.size();
  for (auto& p : pages) {
    if (open <= 1) break;
    if (before.count(p.target_id())) continue;
    p.close();
    --open;
  }
}

// Serves the queue until the shutdown marker or the browser's death.
void serve(Owner& o, browser::Browser& b) {
  // The order matters: `retired` is set before any promise fails, because a woken caller may retry
  // at once, and start_owner must then see that this owner has to be replaced.
  auto retire = [&](std::shared_ptr<Item> item, const std::string& reason) {
    o.retired = true;
    browser_session_log.warning("브라우저가 닫혀 있다 — 맡은 일을 모두 멈춘다",
                                {{"reason", reason}});
    auto left = o.close_queue();
    if (item) item->done.set_exception(std::make_exception_ptr(closed_error()));
    fail_all(left);
  };
  for (;;) {
    auto item = o.take();
    if (!item->work) {
      fail_all(o.close_queue());
      return;
    }
    // The caller gave up while the item was still queued, so its work is not started at all.
    if (item->cancelled) {
      item->done.set_exception(std::make_exception_ptr(WorkCancelled()));
      continue;
    }
    std::set<std::string> before;
    for (auto& p : b.pages()) before.insert(p.target_id());
    // Lets the step guard see this item's cancel flag. Both run on this thread, so the pointer
    // needs no lock.
    o.active = item.get();
    std::exception_ptr failure;
    std::optional<std::string> gone;
    try {
      item->work(b);
    } catch (const std::exception& e) {
      failure = std::current_exception();
      if (is_browser_gone(e)) gone = exception_type_name(e);
    } catch (...) {
      failure = std::current_exception();
    }
    // Cleared before the tab cleanup below; with a cancelled item still active, the guard would
    // stop the closing steps as well.
    o.active = nullptr;
    // Checked before the item's own failure is stored, so the caller receives the closed error,
    // which can be retried, instead of the raw browser error.
    if (gone) {
      retire(item, *gone);
      return;
    }
    if (failure) {
      item->done.set_exception(failure);
    } else {
      item->done.set_value();
    }
    if (!item->cancelled) continue;
    try {
      close_pages_left_by(b, before);
    } catch (const std::exception& e) {
      if (is_browser_gone(e)) {
        // The item's promise is already settled here, so no item is passed; only the queued ones
        // are failed.
        retire(nullptr, exception_type_name(e));
        return;
      }
      browser_session_log.warning("취소된 일의 탭을 닫지 못했다",
                                  {{"error", exception_type_name(e)}});
    }
  }
}

// Body of the owner thread. It holds its Owner and configuration by value, so both last until it
// returns, even when detached. An exception that gets this far is kept in `error` for start_owner
// to report.
void owner_main(std::shared_ptr<Owner> o, LaunchConfig cfg) {
  platform::set_thread_name("vl-browser");
  std::unique_ptr<browser::Browser> b;
  try {
    const std::filesystem::path browsers = cfg.browsers_path ? cfg.browsers_path() : "";
    auto [launched, runtime] = launch(cfg, browsers);
    b = std::move(launched);
    // A raw pointer is enough: `o` lives until this function returns, and the browser is reset
    // before that.
    b->set_step_guard([owner = o.get()] {
      if (owner->active && owner->active->cancelled) throw WorkCancelled();
    });
    {
      std::lock_guard lock(o->browser_mutex);
      // Published before `ready`, so whoever sees a ready owner can already have its browser
      // killed.
      o->browser = b.get();
    }
    {
      std::lock_guard lock(o->state_mutex);
      o->info = BrowserInfo{runtime, cfg.profile_dir};
      o->ready = true;
    }
    o->state_cv.notify_all();
    browser_session_log.info("브라우저 기동",
                             {{"runtime", runtime},
                              {"profile", platform::path_to_utf8(cfg.profile_dir)},
                              {"browsers_path", platform::path_to_utf8(browsers)}});
    serve(*o, *b);
    // Caught separately, so a failed close after normal serving is only logged and does not become
    // the owner's error.
    try {
      b->close();
    } catch (const std::exception& e) {
      browser_session_log.warning("브라우저 컨텍스트를 닫지 못했다",
                                  {{"error", exception_type_name(e)}});
    }
  } catch (const std::exception& e) {
    browser_session_log.exception("브라우저 스레드가 멈췄다", e);
    std::lock_guard lock(o->state_mutex);
    o->error = std::current_exception();
    o->ready = true;
  } catch (...) {
    std::lock_guard lock(o->state_mutex);
    o->error = std::current_exception();
    o->ready = true;
  }
  {
    std::lock_guard lock(o->browser_mutex);
    o->browser = nullptr;
  }
  b.reset();
  // Fails what is still queued when an exception ended the thread early. After a normal end
  // serve() has already emptied the queue, so this finds nothing and no promise is set twice.
  fail_all(o->close_queue());
  {
    std::lock_guard lock(o->state_mutex);
    o->info.reset();
    // Set only after the browser object is destroyed, so a successful wait_done() also means that
    // this owner no longer holds a browser on the profile.
    o->done = true;
  }
  // Wakes wait_done(), and after a failed launch wait_ready() too, since the handlers above set
  // `ready` without notifying.
  o->state_cv.notify_all();
}

}  // namespace

// ----- BrowserSession --------------------------------------------------------------------------

BrowserSession::BrowserSession(BrowserSessionOptions options) : options_(std::move(options)) {}

BrowserSession::~BrowserSession() {
  // Ends the thread before thread_ is destroyed; destroying a joinable std::thread would terminate
  // the process.
  try {
    stop();
  } catch (const std::exception& e) {
    browser_session_log.warning("브라우저를 멈추지 못했다", {{"error", exception_type_name(e)}});
  }
}

// Hands out a copy, so the Owner stays alive for the caller even if it is replaced meanwhile.
// owner_mutex_ is held only for the copy, so queries such as running() do not wait behind a long
// stop().
std::shared_ptr<Owner> BrowserSession::current() const {
  std::lock_guard lock(owner_mutex_);
  return owner_;
}

void BrowserSession::set_current(std::shared_ptr<Owner> owner) {
  std::lock_guard lock(owner_mutex_);
  owner_ = std::move(owner);
}

// Already true while the browser is still launching, since a new owner is neither retired nor
// done.
bool BrowserSession::running() const {
  auto o = current();
  return o && !o->retired && !o->is_done();
}

std::optional<BrowserInfo> BrowserSession::info() const {
  auto o = current();
  return o ? o->current_info() : std::nullopt;
}

std::size_t BrowserSession::queued() const {
  auto o = current();
  return o ? o->queued() : 0;
}

// Call with start_stop_mutex_ held. It waits up to `wait`, then kills the browser and waits up to
// retired_join more. On return thread_ is joined or detached, so it can be assigned again.
void BrowserSession::finish_thread(const std::shared_ptr<Owner>& owner,
                                   std::chrono::milliseconds wait) {
  if (!owner->wait_done(wait)) {
    // Never leave a browser behind on the profile: the next launch would hand its work to it.
    browser_session_log.warning("브라우저가 제때 닫히지 않아 프로세스를 끝낸다",
                                {{"waited_ms", static_cast<std::int64_t>(wait.count())}});
    owner->kill_browser();
    if (!owner->wait_done(options_.retired_join)) {
      browser_session_log.warning("브라우저 스레드가 아직 일을 붙들고 있다 — 놓아준다");
      if (thread_.joinable()) thread_.detach();
      return;
    }
  }
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<Owner> BrowserSession::start_owner() {
  std::shared_ptr<Owner> o;
  {
    std::lock_guard lock(start_stop_mutex_);
    o = current();
    // A thread that is still coming up is waited for like a running one, so two first
    // requests at once share one launch.
    if (!o || o->retired || o->is_done()) {
      // The old thread has to end first: the new browser uses the same profile, and assigning to a
      // joinable std::thread would terminate the process.
      if (o) finish_thread(o, options_.retired_join);
      o = std::make_shared<Owner>();
      register_owner(o);
      thread_ = std::thread(owner_main, o,
                            LaunchConfig{options_.profile_dir, options_.launch,
                                         options_.browsers_path, options_.candidates});
      set_current(o);
    }
  }
  // Waits without start_stop_mutex_, so a slow launch does not block stop(). After a timeout the
  // owner stays current and goes on launching; a later call waits for that same launch.
  if (!o->wait_ready(options_.start_wait)) {
    throw EngineError("publish.browser_start_timeout",
                      "브라우저를 띄우는 데 시간이 너무 걸렸습니다. 잠시 후 다시 눌러주세요.", 503);
  }
  // An EngineError, such as publish.no_browser with its list of failures, passes unchanged; other
  // exceptions become publish.browser_failed with only the type name as detail.
  if (auto failure = o->failure()) {
    try {
      std::rethrow_exception(failure);
    } catch (const EngineError&) {
      throw;
    } catch (const std::exception& e) {
      throw EngineError("publish.browser_failed",
                        "브라우저를 띄우지 못했습니다. 크롬이 설치돼 있는지 확인해 주세요.", 503,
                        exception_type_name(e));
    } catch (...) {
      throw EngineError("publish.browser_failed",
                        "브라우저를 띄우지 못했습니다. 크롬이 설치돼 있는지 확인해 주세요.", 503,
                        "unknown");
    }
  }
  if (!o->current_info()) {
    throw EngineError("publish.browser_failed",
                      "브라우저 상태를 알 수 없습니다. 앱을 껐다 켜주세요.", 503);
  }
  return o;
}

BrowserInfo BrowserSession::start() {
  auto o = start_owner();
  auto info = o->current_info();
  if (!info) {
    throw EngineError("publish.browser_failed",
                      "브라우저 상태를 알 수 없습니다. 앱을 껐다 켜주세요.", 503);
  }
  return *info;
}

void BrowserSession::stop() {
  std::lock_guard lock(start_stop_mutex_);
  auto o = current();
  if (!o) return;
  if (!o->is_done()) {
    // A retired owner serves nothing more and refuses the marker, so it gets the retired_join
    // wait; a serving one gets stop_wait to work through its queue.
    const bool retired = o->retired;
    auto marker = std::make_shared<Item>();
    o->enqueue(marker);  // behind the work already queued; refused when serving has ended
    finish_thread(o, retired ? options_.retired_join : options_.stop_wait);
  } else if (thread_.joinable()) {
    thread_.join();
  }
  set_current(nullptr);
}

// `timeout` applies to each attempt and includes time spent in the queue, but not the launch. With
// 60 s and a retry, the two waits for a result can add up to 120 s. Ask for a retry only if the
// work may be repeated, because the browser can die halfway through it.
void BrowserSession::run_erased(std::function<void(browser::Browser&)> work,
                                std::chrono::seconds timeout, bool retry_if_closed) {
  // Counts down in the destructor, so the number is right on the throwing paths too.
  struct InFlight {
    std::atomic<std::size_t>& n;
    explicit InFlight(std::atomic<std::size_t>& c) : n(c) { ++n; }
    ~InFlight() { --n; }
  } in_flight(in_flight_);
  const int attempts = retry_if_closed ? 2 : 1;
  for (int attempt = 1;; ++attempt) {
    auto owner = start_owner();
    // A promise works only once, so each attempt needs its own Item; `work` is copied to remain
    // available for the second.
    auto item = std::make_shared<Item>();
    item->work = work;
    auto result = item->done.get_future();
    // A refusal becomes the item's own result, so the retry check below handles it like a browser
    // that died during the work.
    if (!owner->enqueue(item)) {
      // Serving ended between start and now (the browser died or is stopping).
      item->done.set_exception(std::make_exception_ptr(closed_error()));
    }
    if (result.wait_for(timeout) != std::future_status::ready) {
      // Cancelled, not abandoned: the owner thread stops it at its next step, so nothing it
      // would still do (a confirm button) happens after we have answered.
      item->cancelled = true;
      throw EngineError("publish.browser_timeout",
                        "네이버 작업이 " + std::to_string(timeout.count()) +
                            "초 안에 끝나지 않았습니다. 다시 시도해 주세요.",
                        504);
    }
    try {
      result.get();
      return;
    } catch (const EngineError& e) {
      if (e.code != kClosedCode || attempt >= attempts) throw;
      browser_session_log.info("브라우저를 새로 띄우고 한 번 더 시도한다");
    }
  }
}

std::shared_ptr<BrowserSession> lease(std::shared_ptr<BrowserSession> session) {
  if (!session) return session;
  BrowserSession* held = session.get();
  ++held->in_flight_;
  // Points to the same session, but its deleter holds the original shared_ptr: the session stays
  // alive and counted as in flight until the last copy of the lease is gone.
  return std::shared_ptr<BrowserSession>(
      held, [owner = std::move(session)](BrowserSession*) { --owner->in_flight_; });
}

void close_browsers_for_exit(std::chrono::milliseconds wait) {
  std::vector<std::shared_ptr<Owner>> live;
  {
    std::lock_guard lock(registry_mutex);
    // Takes strong references and releases the lock before the waiting starts, so the owners stay
    // valid without blocking the registry.
    for (const auto& w : registry()) {
      if (auto o = w.lock(); o && !o->is_done()) live.push_back(std::move(o));
    }
  }
  // Tells all owners to end before waiting for the first, so they close side by side.
  for (const auto& o : live) fail_all(o->prepare_exit());
  // One deadline for all of them: with 2000 ms, if the first owner takes 1500, the second has 500
  // left. An owner reached after the deadline gets a zero wait and is killed unless it is already
  // done.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (const auto& o : live) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!o->wait_done(std::max(left, std::chrono::milliseconds(0)))) o->kill_browser();
  }
}

}  // namespace vl::publish
