#pragma once
// The owner's blog session for the whole engine: the one browser (made on first use), the login
// in the browser window, what the status screen shows, and disconnecting. Made once at start and
// handed to the routes; every browser step runs on the browser owner thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "contracts/health.hpp"
#include "contracts/publish.hpp"
#include "publish/browser_session.hpp"
#include "publish/naver/session.hpp"
#include "publish/naver_urls.hpp"
#include "publish/selector_pack.hpp"

namespace vl::db {
class Db;
}

namespace vl::publish {

inline constexpr std::string_view kBlogIdKey = "publish.naver.blogId";

// The current or last login, as status requests see it while the login thread writes it.
struct LoginProgress {
  bool running = false;
  contract::NaverSessionState state = contract::NaverSessionState::unknown;
  std::optional<std::string> blog_id;
  std::optional<contract::ApiError> error;
  bool settled = false;  // the last login has ended
};

class LoginTracker {
 public:
  LoginProgress snapshot() const;
  // Marks a fresh login running; false (changing nothing) while one runs.
  bool begin();
  void settle(contract::NaverSessionState state, std::optional<std::string> blog_id,
              std::optional<contract::ApiError> error);

 private:
  mutable std::mutex mutex_;
  LoginProgress progress_;
};

struct SessionServiceOptions {
  std::filesystem::path profile_dir;  // the one browser profile; deleted by disconnect
  // The browser's options for that profile, asked when the browser is first needed.
  std::function<BrowserSessionOptions(const std::filesystem::path& profile)> browser_options;
  naver::Origins origins;
  std::function<SelectorPack()> pack;  // the "naver" pack in force; unset: load_default
  // A connection of its own for the background login thread.
  std::function<db::Db()> connect;
  // Publish jobs under way; none when unset.
  std::function<std::int64_t(db::Db&)> running_jobs;
  naver::SessionWaits waits;
};

class SessionService {
 public:
  explicit SessionService(SessionServiceOptions options);
  // Stops the browser, which ends a login that is still waiting, and joins its thread.
  ~SessionService();
  SessionService(const SessionService&) = delete;
  SessionService& operator=(const SessionService&) = delete;

  // The one browser owner, made (not launched) on first use. Taking it is a lease: it counts as
  // in flight until the caller's last copy is dropped, so a disconnect never deletes the profile
  // between the taking and the work. A caller's copy stays valid when shutdown or disconnect
  // lets go of the browser.
  std::shared_ptr<BrowserSession> browser();
  // Stops the browser in an orderly way, so its cookies are written, and forgets it.
  void shutdown();
  // Whether a browser owner has been made at all since start or the last shutdown.
  bool browser_made() const;

  // The cached blog id; never opens a window.
  std::optional<std::string> blog_id(db::Db& db);
  contract::NaverSessionStatus status(db::Db& db, bool refresh_blog_id = false, bool check = false);
  // Answers "logging_in" at once; the login runs on its own thread.
  contract::OpenLoginResponse start_login();
  // Answers when the login has ended.
  contract::OpenLoginResponse open_login(db::Db& db);
  LoginProgress login_progress() const { return tracker_.snapshot(); }
  void disconnect(db::Db& db);

  const SessionServiceOptions& options() const { return options_; }

 private:
  contract::OpenLoginResponse login_body(db::Db& db);
  void settle_failure(const std::exception_ptr& failure);
  bool browser_running() const;
  SelectorPack pack() const;
  void shutdown_locked();
  contract::NaverSessionStatus answer(db::Db& db, contract::NaverSessionState state,
                                      std::optional<std::string> blog_id,
                                      std::optional<contract::ApiError> error,
                                      std::optional<SysTime> expires_at, SysTime checked_at);

  SessionServiceOptions options_;
  // The service lock: making and stopping the browser, starting a login, disconnecting.
  mutable std::mutex mutex_;
  std::shared_ptr<BrowserSession> browser_;
  std::thread login_thread_;
  LoginTracker tracker_;
  // Status readings hold it shared from their look at the tracker until their browser work is
  // done; a login takes it once before queueing, so a status never waits behind a login; and
  // disconnect holds it while it checks and deletes. Taken before the service lock.
  std::shared_mutex queue_gate_;
};

}  // namespace vl::publish
