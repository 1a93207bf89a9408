#pragma once
// The owner's login on the blog service as the browser shows it. The engine never types, reads or
// stores a credential, and never reads a cookie's value: the session is judged from the names and
// expiry times of the two login cookies, and the blog id from where the service itself sends the
// owner.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/types.hpp"
#include "contracts/publish.hpp"
#include "core/clock.hpp"
#include "publish/naver_urls.hpp"

namespace vl::browser {
class Browser;
class Page;
}  // namespace vl::browser
namespace vl::publish {
class SelectorPack;
}

namespace vl::publish::naver {

using contract::NaverSessionState;

inline constexpr std::string_view kSessionCookies[] = {"NID_AUT", "NID_SES"};
inline constexpr std::size_t kMaxBlogIdLength = 64;
inline constexpr std::string_view kKeepLoggedInKey = "session.keepLoggedIn";
inline constexpr std::string_view kKeepLoggedInLabelKey = "session.keepLoggedInLabel";
// Links the service itself marks as the owner's own blog (its profile area, not a neighbour's).
inline constexpr std::string_view kOwnBlogLinkKey = "session.ownBlogLink";

// One reading of the session; never changed after it is made.
struct SessionSnapshot {
  NaverSessionState state = NaverSessionState::unknown;
  std::optional<std::string> blog_id;
  std::optional<SysTime> expires_at;  // the earlier expiry of the two login cookies
  SysTime checked_at{};
  std::string reason;  // for logs and events
};

// Every wait of the session's browser work, in one place so that tests can shorten them.
struct SessionWaits {
  std::chrono::milliseconds login{std::chrono::seconds(300)};
  std::chrono::milliseconds login_poll{1500};
  std::chrono::milliseconds open_login{30000};
  std::chrono::milliseconds detect{20000};
  std::chrono::milliseconds redirect_settle{1500};
  std::chrono::milliseconds park{15000};
  std::chrono::milliseconds checkbox{3000};
  // Whole work items on the browser owner.
  std::chrono::seconds read_item{30};
  std::chrono::seconds detect_item{60};
  std::chrono::seconds login_margin{60};  // added to `login` for the waiting login's item
};

// Pure readers.
SessionSnapshot read_state(const std::vector<browser::Cookie>& cookies, SysTime now);
// "blog.example" of "https://blog.example:8080/"; the port is kept, since addresses carry it.
std::string host_of(std::string_view origin);
bool is_blog_id(std::string_view text);
// The blog id an address names, given the blog host ("blog.example", with its port if any).
std::optional<std::string> extract_blog_id(std::string_view url, std::string_view blog_host);

// Browser work: each runs on the browser owner thread.
SessionSnapshot read_session(browser::Browser& b);
// The owner's blog id: from where the own-blog address redirects, else from a link the pack
// names as the owner's own (when it names any); nothing otherwise. The page it opens is closed
// in every case.
std::optional<std::string> detect_blog_id(browser::Browser& b, const Origins& origins,
                                          const SelectorPack& pack, const SessionWaits& waits);
// The "keep me logged in" checkbox: its state, or nothing when there is none or it cannot be
// read. `ensure` ticks it first; neither ever stops a login.
std::optional<bool> read_keep_logged_in(browser::Page& page, const SelectorPack& pack,
                                        const SessionWaits& waits);
std::optional<bool> ensure_keep_logged_in(browser::Page& page, const SelectorPack& pack,
                                          const SessionWaits& waits);
// The login form, in front of the owner, with the checkbox ticked.
browser::Page open_login(browser::Browser& b, const Origins& origins, const SelectorPack& pack,
                         const SessionWaits& waits);
// Judged from cookies, not from the page address, which wanders through steps such as two-step
// verification. At the deadline, the last reading.
SessionSnapshot wait_for_login(browser::Browser& b, const SessionWaits& waits);
// Parks the page instead of closing it when it is the last one: closing the last page of a
// persistent profile ends the browser.
void release_login_page(browser::Browser& b, browser::Page& page, const Origins& origins,
                        const SessionWaits& waits);
// Open, read the checkbox, wait, and release the page in every case.
std::pair<SessionSnapshot, std::optional<bool>> login_flow(browser::Browser& b,
                                                           const Origins& origins,
                                                           const SelectorPack& pack,
                                                           const SessionWaits& waits);

}  // namespace vl::publish::naver
