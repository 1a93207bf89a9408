/*
 * Keeps one lazily made browser session for the Naver account and uses it to read the login state,
 * run a login and disconnect. A login first claims the tracker, then runs its steps in the
 * browser, and finally settles the tracker; status requests answer from the tracker while that
 * lasts. The mutex guards the browser and the login thread, while the queue gate is shared by
 * status readings and taken exclusively by logins and disconnects. Code that needs both locks
 * takes the gate first. The blog id found in a session is kept in the settings table and reused by
 * later status answers.
 */
#include "publish/session_service.hpp"

#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/repo/events.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "platform/system.hpp"
#include "publish/quota.hpp"

namespace vl::publish {

namespace {

constexpr log::Logger session_service_log("vellora.publish.session");

using contract::NaverSessionState;

constexpr std::string_view kNotPersistentMessage =
    "'로그인 상태 유지'가 꺼진 채 로그인하셔서, 브라우저를 닫으면 로그인이 풀립니다. 그 칸을 켜고 "
    "다시 로그인해 주세요.";
constexpr std::string_view kLoginInProgressMessage =
    "로그인 창이 열려 있습니다. 로그인을 마친 뒤 다시 눌러주세요.";
constexpr std::string_view kBrowserBusyMessage =
    "브라우저가 다른 일을 하는 중입니다. 끝난 뒤에 다시 눌러 주세요.";
constexpr std::string_view kDisconnectFailedMessage =
    "네이버에서 로그아웃하지 못했습니다. 프로그램을 껐다 켠 뒤 다시 시도해 주세요.";
constexpr std::string_view kLoginFailedMessage = "로그인을 마치지 못했다.";

std::optional<std::string> iso_or_null(const std::optional<SysTime>& t) {
  if (!t) return std::nullopt;
  return to_utc_iso(*t);
}

// The answer for a login that is still under way, whether this request started it or met it
// running.
contract::OpenLoginResponse logging_in(std::optional<std::string> blog_id) {
  return {NaverSessionState::logging_in, std::move(blog_id)};
}

}  // namespace

// ----- LoginTracker ----------------------------------------------------------------------------

LoginProgress LoginTracker::snapshot() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

// Claims the single login slot. On false the running login's progress is untouched; on true the
// whole record is replaced, so an earlier login's error and blog id do not show up in the new one.
bool LoginTracker::begin() {
  std::lock_guard lock(mutex_);
  if (progress_.running) return false;
  progress_ = LoginProgress{};
  progress_.running = true;
  progress_.state = NaverSessionState::logging_in;
  return true;
}

// Ends a login that begin() admitted. The outcome is stored and running is cleared under one lock,
// so a snapshot never shows a finished login without its result. A claimed slot that is never
// settled would refuse every later login and disconnect.
void LoginTracker::settle(NaverSessionState state, std::optional<std::string> blog_id,
                          std::optional<contract::ApiError> error) {
  std::lock_guard lock(mutex_);
  progress_.state = state;
  progress_.blog_id = std::move(blog_id);
  progress_.error = std::move(error);
  progress_.running = false;
  progress_.settled = true;
}

// ----- SessionService --------------------------------------------------------------------------

SessionService::SessionService(SessionServiceOptions options) : options_(std::move(options)) {}

SessionService::~SessionService() {
  try {
    // An exception leaving a destructor ends the process, so a failed stop is only logged and the
    // join below still happens.
    shutdown();
  } catch (const std::exception& e) {
    session_service_log.warning("브라우저를 멈추지 못했다", {{"error", exception_type_name(e)}});
  }
  std::thread t;
  {
    std::lock_guard lock(mutex_);
    // The thread is moved out under the lock but joined without it: the login thread calls
    // browser(), which takes the same mutex, so joining while holding it could deadlock.
    t = std::move(login_thread_);
  }
  if (t.joinable()) t.join();
}

std::shared_ptr<BrowserSession> SessionService::browser() {
  std::lock_guard lock(mutex_);
  if (!browser_) {
    auto o = options_.browser_options ? options_.browser_options(options_.profile_dir)
                                      : BrowserSessionOptions{};
    // Set after the options callback, overriding any folder it chose, so the browser uses the same
    // profile folder that disconnect() deletes.
    o.profile_dir = options_.profile_dir;
    browser_ = std::make_shared<BrowserSession>(std::move(o));
  }
  return lease(browser_);
}

void SessionService::shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_locked();
}

// The caller must hold mutex_. Dropping the pointer after the stop makes the next browser() call
// build a new session.
void SessionService::shutdown_locked() {
  if (!browser_) return;
  browser_->stop();
  browser_.reset();
}

bool SessionService::browser_made() const {
  std::lock_guard lock(mutex_);
  return browser_ != nullptr;
}

bool SessionService::browser_running() const {
  std::lock_guard lock(mutex_);
  return browser_ && browser_->running();
}

// The stored value is checked again on reading: one that is not a string or not a valid blog id
// counts as absent, which lets status() look it up anew.
std::optional<std::string> SessionService::blog_id(db::Db& db) {
  const auto v = db::repo::settings::get_value(db, kBlogIdKey);
  if (!v.is_string()) return std::nullopt;
  auto id = v.get<std::string>();
  if (!naver::is_blog_id(id)) return std::nullopt;
  return id;
}

// Without an override the pack is loaded again on each call, and a pack that cannot serve surfaces
// as publish.selectors_missing.
SelectorPack SessionService::pack() const {
  return options_.pack ? options_.pack() : load_default("naver");
}

contract::NaverSessionStatus SessionService::answer(db::Db& db, NaverSessionState state,
                                                    std::optional<std::string> blog_id,
                                                    std::optional<contract::ApiError> error,
                                                    std::optional<SysTime> expires_at,
                                                    SysTime checked_at) {
  contract::NaverSessionStatus s;
  s.state = state;
  s.blog_id = std::move(blog_id);
  s.expires_at = iso_or_null(expires_at);
  s.checked_at = to_utc_iso(checked_at);
  s.quota = quota::current(db, checked_at);
  s.login_error = std::move(error);
  return s;
}

// Without check, a stopped browser is left alone and the state is unknown. With check, the session
// is read even then, and an EngineError from that reading becomes an unknown state instead of
// reaching the caller.
contract::NaverSessionStatus SessionService::status(db::Db& db, bool refresh_blog_id, bool check) {
  const SysTime now = clock()->now();
  auto from_tracker = [&](const LoginProgress& p) {
    auto id = p.blog_id ? p.blog_id : blog_id(db);
    return answer(db, NaverSessionState::logging_in, std::move(id), std::nullopt, std::nullopt,
                  now);
  };
  // A login holds the browser for minutes: its tracker answers instead.
  if (auto p = tracker_.snapshot(); p.running) return from_tracker(p);
  // Shared, so several status requests can read together, while a login waits for all of them
  // before it uses the browser.
  std::shared_lock gate(queue_gate_);
  // Looked at again because a login may have begun while this request waited for the gate. One
  // that begins after this point has to wait in login_body() until the gate is released.
  const auto progress = tracker_.snapshot();
  if (progress.running) return from_tracker(progress);
  if (!check && !browser_running()) {
    // Looking at a status screen must never pop up a browser window.
    return answer(db, NaverSessionState::unknown, blog_id(db), progress.error, std::nullopt, now);
  }
  naver::SessionSnapshot snap;
  try {
    snap = browser()->run([](browser::Browser& b) { return naver::read_session(b); },
                          options_.waits.read_item, true);
  } catch (const EngineError& e) {
    if (!check) throw;
    session_service_log.warning("세션 확인을 미뤘다", {{"code", e.code}});
    return answer(db, NaverSessionState::unknown, blog_id(db), std::nullopt, std::nullopt, now);
  }
  // With a stored id and refresh_blog_id false, the lookup below is skipped. A lookup that finds
  // nothing keeps the stored id.
  auto id = blog_id(db);
  if (snap.state == NaverSessionState::logged_in && (refresh_blog_id || !id)) {
    // A network round trip to the service: not repeated on every status request.
    const auto found = browser()->run(
        [origins = options_.origins, pack = pack(), waits = options_.waits](browser::Browser& b) {
          return naver::detect_blog_id(b, origins, pack, waits);
        },
        options_.waits.detect_item, true);
    if (found) {
      db::repo::settings::set_value(db, kBlogIdKey, *found);
      id = found;
    }
  }
  // The error is the one the last login settled with, which is how a failed background login
  // reaches the owner; it stays until the next login begins.
  return answer(db, snap.state, std::move(id), progress.error, snap.expires_at, snap.checked_at);
}

// The steps shared by both ways of logging in. The caller must have claimed the tracker and must
// settle it afterwards, and must not hold mutex_, because browser() takes it.
contract::OpenLoginResponse SessionService::login_body(db::Db& db) {
  // Loaded before the browser is touched, so an unusable pack ends the login early; both browser
  // steps then work from this one copy.
  const SelectorPack pack = this->pack();
  {
    // Waits for status readings already under way, so none of them queues behind this login.
    std::unique_lock gate(queue_gate_);
  }
  const auto waits = options_.waits;
  // The login wait is cut to whole seconds before the margin is added: a wait of 90,500 ms would
  // count as 90 s plus the margin.
  const auto [snap, keep] = browser()->run(
      [origins = options_.origins, pack, waits](browser::Browser& b) {
        return naver::login_flow(b, origins, pack, waits);
      },
      std::chrono::duration_cast<std::chrono::seconds>(waits.login) + waits.login_margin, false);
  std::optional<std::string> id;
  // Finding no blog id does not fail the login: the answer then carries none, and the stored one
  // stays as it was.
  if (snap.state == NaverSessionState::logged_in) {
    id = browser()->run(
        [origins = options_.origins, pack, waits](browser::Browser& b) {
          return naver::detect_blog_id(b, origins, pack, waits);
        },
        waits.detect_item, false);
    if (id) db::repo::settings::set_value(db, kBlogIdKey, *id);
  }
  const bool logged_in = snap.state == NaverSessionState::logged_in;
  const std::string state(to_text(snap.state));
  // An undetermined keep or blog id is written as null, which keeps "not known" apart from false.
  nlohmann::ordered_json payload = {
      {"state", state},
      {"keepLoggedIn", keep ? nlohmann::ordered_json(*keep) : nullptr},
      {"blogId", id ? nlohmann::ordered_json(*id) : nullptr}};
  // Recorded before the throw below, so a login refused for not being persistent still leaves its
  // event, at warn level.
  db::repo::events::append(db, db::EventEntity::engine, "naver_login", std::nullopt,
                           logged_in ? db::EventLevel::info : db::EventLevel::warn, snap.reason,
                           payload);
  session_service_log.info("네이버 로그인 시도",
                           {{"state", state},
                            {"keep_logged_in", keep ? log::Value(*keep) : nullptr},
                            {"blog_id", id ? log::Value(*id) : nullptr}});
  // Session cookies only: the owner would have to log in again after every browser close.
  if (snap.state == NaverSessionState::expired && keep == false) {
    // An empty keep does not equal false, so an expired state with an undetermined setting is
    // returned normally instead of landing here.
    throw EngineError("publish.session_not_persistent", std::string(kNotPersistentMessage), 409);
  }
  return {snap.state, id};
}

// Must be given a captured exception. It is rethrown here to sort it by type: an EngineError keeps
// its own code and message, anything else becomes publish.login_failed, and each branch frees the
// login slot.
void SessionService::settle_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EngineError& e) {
    tracker_.settle(NaverSessionState::logged_out, std::nullopt,
                    contract::ApiError{e.code, e.message, e.detail});
  } catch (const std::exception& e) {
    session_service_log.exception("백그라운드 로그인 중단", e);
    tracker_.settle(NaverSessionState::logged_out, std::nullopt,
                    contract::ApiError{"publish.login_failed", std::string(kLoginFailedMessage),
                                       exception_type_name(e)});
  } catch (...) {
    tracker_.settle(
        NaverSessionState::logged_out, std::nullopt,
        contract::ApiError{"publish.login_failed", std::string(kLoginFailedMessage), "unknown"});
  }
}

// Blocks until the login ends. A failure is both settled in the tracker and rethrown to the
// caller.
contract::OpenLoginResponse SessionService::open_login(db::Db& db) {
  {
    // Held only for the claim, since login_body() locks this mutex again through browser().
    std::lock_guard lock(mutex_);
    // One login page at a time: a second request answers from the running one.
    if (!tracker_.begin()) return logging_in(tracker_.snapshot().blog_id);
  }
  try {
    auto r = login_body(db);
    tracker_.settle(r.state, r.blog_id, std::nullopt);
    return r;
  } catch (...) {
    settle_failure(std::current_exception());
    throw;
  }
}

// Returns at once; the outcome is read later through status().
contract::OpenLoginResponse SessionService::start_login() {
  std::lock_guard lock(mutex_);
  if (!tracker_.begin()) return logging_in(tracker_.snapshot().blog_id);
  // The last login thread has settled, so it is ending or gone.
  if (login_thread_.joinable()) login_thread_.join();
  // Assigning over a joinable thread would terminate the process, hence the join first.
  login_thread_ = std::thread([this] {
    platform::set_thread_name("vl-naver-login");
    try {
      // Opened inside the try, so a failed connection also settles the login.
      auto db = options_.connect ? options_.connect() : db::connection();
      auto r = login_body(db);
      tracker_.settle(r.state, r.blog_id, std::nullopt);
    } catch (...) {
      settle_failure(std::current_exception());
    }
  });
  return logging_in(std::nullopt);
}

// Each refusal comes before the browser is stopped or anything is deleted, so a 409 leaves the
// connection as it was.
void SessionService::disconnect(db::Db& db) {
  // Both held throughout: no status reading is between its look at the browser and its work, and
  // no login can start between the checks and the deletion. The gate first, as status takes it.
  std::unique_lock gate(queue_gate_);
  // A status reading holds the gate while browser() takes this mutex; locking in the opposite
  // order here could deadlock the two.
  std::lock_guard lock(mutex_);
  if (tracker_.snapshot().running) {
    throw EngineError("publish.login_in_progress", std::string(kLoginInProgressMessage), 409);
  }
  if (options_.running_jobs) {
    if (const auto n = options_.running_jobs(db); n > 0) {
      // Cutting the browser mid-publish would leave a half-written post in the editor.
      throw EngineError(
          "publish.busy",
          "지금 글 " + std::to_string(n) + "건을 올리는 중입니다. 끝난 뒤에 로그아웃해 주세요.",
          409);
    }
  }
  // A browser at work has its profile open: deleting it under the browser would corrupt both.
  if (browser_ && browser_->in_flight() > 0) {
    throw EngineError("publish.browser_busy", std::string(kBrowserBusyMessage), 409);
  }
  shutdown_locked();
  try {
    // A profile folder that does not exist is no error, so disconnecting without one succeeds.
    std::filesystem::remove_all(options_.profile_dir);
  } catch (const std::exception& e) {
    throw EngineError("publish.disconnect_failed", std::string(kDisconnectFailedMessage), 503,
                      exception_type_name(e));
  }
  // Reached only once the folder is gone; a failed deletion keeps the stored id.
  db::repo::settings::set_value(db, kBlogIdKey, "");
  session_service_log.info("네이버 연결 끊음");
}

}  // namespace vl::publish
