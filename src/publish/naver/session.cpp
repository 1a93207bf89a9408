/*
 * Judges the owner's login from browser cookies, finds the blog id and runs the login window.
 * login_flow is the full path: open_login shows the form, wait_for_login polls the cookies through
 * read_session until read_state reports a login or time runs out, and release_login_page closes or
 * parks the page. detect_blog_id is a separate step with its own page. Errors that mean the
 * browser is gone pass through to the caller, while other page failures mostly end as a warning
 * and an empty result.
 */
#include "publish/naver/session.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

#include "browser/browser.hpp"
#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "publish/background_page.hpp"
#include "publish/browser_session.hpp"
#include "publish/selector_pack.hpp"
#include "publish/window.hpp"
#include "text/space.hpp"

namespace vl::publish::naver {

namespace {

constexpr log::Logger session_log("vellora.publish.session");

constexpr std::string_view kNotPersistentReason =
    "세션 쿠키로 발급돼 브라우저를 닫으면 사라진다. 로그인 창에서 '로그인 상태 유지'를 켜고 다시 "
    "로그인한다.";
constexpr std::string_view kExpiredReason = "로그인이 만료됐다. 다시 로그인한다.";

// No expiry: not a number, or 0 and below (session cookies carry -1).
std::optional<SysTime> expiry_of(double expires) {
  // Converting NaN or infinity to an integer is undefined behaviour, so both are turned away
  // before the cast. Seconds become milliseconds: 1.5 gives 1500.
  if (!std::isfinite(expires) || expires <= 0) return std::nullopt;
  return SysTime(std::chrono::milliseconds(static_cast<std::int64_t>(expires * 1000.0)));
}

std::string url_field(const std::string& url) {
  // Addresses are logged without their query: it can carry tokens of the login steps.
  return url.substr(0, url.find_first_of("?#"));
}

// Hrefs (resolved by the page) of the elements the pack's candidates name, in page order.
std::vector<std::string> own_blog_links(browser::Page& page, const SelectorPack& pack) {
  std::vector<std::string> out;
  // The key is optional: a pack without it takes no id from links.
  if (!pack.selectors().contains(std::string(kOwnBlogLinkKey))) return out;
  for (const auto& css : pack.candidates(kOwnBlogLinkKey)) {
    // The guard sits inside the loop so that a selector the page cannot evaluate costs only its
    // own links; the remaining candidates are still tried.
    try {
      const auto hrefs = page.evaluate(
          "(sel) => Array.from(document.querySelectorAll(sel), (e) => "
          "typeof e.href === 'string' ? e.href : '')",
          nlohmann::json::array({css}));
      if (!hrefs.is_array()) continue;
      for (const auto& h : hrefs) {
        if (h.is_string()) out.push_back(h.get<std::string>());
      }
    } catch (const browser::EvaluationError& e) {
      session_log.warning("내 블로그 링크를 읽지 못했다", {{"error", exception_type_name(e)}});
    }
  }
  return out;
}

// The first candidate that is on the page, if any.
std::optional<browser::Locator> keep_box(browser::Page& page, const SelectorPack& pack) {
  for (const auto& css : pack.candidates(kKeepLoggedInKey)) {
    auto box = page.locator(css).first();
    if (box.count() > 0) return box;
  }
  return std::nullopt;
}

}  // namespace

// The checks run from worst to best and the first that applies decides: a missing cookie, then a
// cookie without a usable expiry, then an expiry already past, and only then logged in. The time
// is a parameter, so the same input gives the same answer. blog_id is left empty here.
SessionSnapshot read_state(const std::vector<browser::Cookie>& cookies, SysTime now) {
  SessionSnapshot s;
  s.checked_at = now;
  std::map<std::string_view, double> found;  // the later cookie of a name counts
  for (const auto& c : cookies) {
    for (const auto name : kSessionCookies) {
      if (c.name == name) found[name] = c.expires;
    }
  }
  std::string missing;
  for (const auto name : kSessionCookies) {
    if (found.count(name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (!missing.empty()) {
    s.state = NaverSessionState::logged_out;
    s.reason = "로그인 쿠키가 없다 (" + missing + ").";
    return s;
  }
  std::optional<SysTime> soonest;
  for (const auto& [name, expires] : found) {
    const auto at = expiry_of(expires);
    // One cookie without a lasting expiry is enough to report the session as expired, however long
    // the other one runs, and expires_at then stays empty.
    if (!at) {
      s.state = NaverSessionState::expired;
      s.reason = std::string(kNotPersistentReason);
      return s;
    }
    if (!soonest || *at < *soonest) soonest = at;
  }
  s.expires_at = soonest;
  // soonest holds a value here: both names are in found, and each of them either set it or
  // returned from the loop. An expiry equal to now already counts as expired.
  if (*soonest <= now) {
    s.state = NaverSessionState::expired;
    s.reason = std::string(kExpiredReason);
    return s;
  }
  s.state = NaverSessionState::logged_in;
  // Whole days, rounded down: 36 hours left are reported as 1 day, and anything under 24 hours as
  // 0.
  const auto days = std::chrono::floor<std::chrono::days>(*soonest - now).count();
  s.reason = std::to_string(days) + "일 남았다.";
  return s;
}

std::string host_of(std::string_view origin) {
  if (const auto scheme = origin.find("://"); scheme != std::string_view::npos) {
    origin.remove_prefix(scheme + 3);
  }
  return std::string(origin.substr(0, origin.find_first_of("/?#")));
}

// The ranges are spelled out so that the locale has no say. A percent sign or a byte outside ASCII
// fails the test, so an escaped address part is refused rather than decoded.
bool is_blog_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxBlogIdLength) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> extract_blog_id(std::string_view url, std::string_view blog_host) {
  constexpr std::string_view kQueryKey = "blogId=";
  std::string_view candidate;
  if (const auto at = url.find(kQueryKey); at != std::string_view::npos) {
    candidate = url.substr(at + kQueryKey.size());
    candidate = candidate.substr(0, candidate.find('&'));
  } else {
    if (blog_host.empty()) return std::nullopt;
    const std::string marker = std::string(blog_host) + "/";
    // The last occurrence counts, so when one address carries another unescaped in its query, the
    // inner one supplies the id.
    const auto last = url.rfind(marker);
    if (last == std::string_view::npos) return std::nullopt;
    candidate = url.substr(last + marker.size());
    candidate = candidate.substr(0, candidate.find_first_of("?#/"));
  }
  candidate = text::trim(candidate);
  // The service's own page names (BlogHome.naver and the like) are never an id: taking one would
  // record published posts under somebody else's address.
  if (candidate.empty() || ascii_lower(candidate).ends_with(".naver")) return std::nullopt;
  if (!is_blog_id(candidate)) return std::nullopt;
  return std::string(candidate);
}

SessionSnapshot read_session(browser::Browser& b) {
  return read_state(b.cookies(), clock()->now());
}

std::optional<std::string> detect_blog_id(browser::Browser& b, const Origins& origins,
                                          const SelectorPack& pack, const SessionWaits& waits) {
  const std::string blog_host = host_of(origins.blog);
  auto page = b.new_page();
  // Kept outside the try block so that the warnings below can name the address reached. It is
  // still empty when the navigation itself failed.
  std::string address;
  std::optional<std::string> id;
  try {
    page.navigate(my_blog_url(origins), {browser::WaitUntil::dom_content_loaded, waits.detect});
    // The service may send the owner on with a script after the document has loaded.
    clock()->sleep_for(waits.redirect_settle);
    address = page.url();
    id = extract_blog_id(address, blog_host);
    if (!id) {
      // Only links the pack names as the owner's own: the first blog link of a page can be a
      // neighbour's.
      for (const auto& href : own_blog_links(page, pack)) {
        if ((id = extract_blog_id(href, blog_host))) break;
      }
    }
  } catch (const browser::BrowserError& e) {
    // The page is closed before the error is sorted, so the rethrow and the empty result both
    // leave no tab behind.
    publish::close_quietly(page);
    if (is_browser_gone(e)) throw;
    // A slow or failing service page leaves the id unknown; the status it serves still answers.
    session_log.warning("블로그 id 탐지 실패",
                        {{"url", url_field(address)}, {"error", exception_type_name(e)}});
    return std::nullopt;
  } catch (...) {
    publish::close_quietly(page);
    throw;
  }
  if (!page.is_closed()) page.close();
  if (!id) session_log.warning("블로그 id 탐지 실패", {{"url", url_field(address)}});
  return id;
}

// An empty result and false differ: false means a checkbox was found and is clear, empty means
// there was none or reading it failed.
std::optional<bool> read_keep_logged_in(browser::Page& page, const SelectorPack& pack,
                                        const SessionWaits& waits) {
  try {
    const auto box = keep_box(page, pack);
    if (!box) return std::nullopt;
    return box->is_checked(waits.checkbox);
  } catch (const std::exception& e) {
    if (is_browser_gone(e)) throw;
    session_log.warning("로그인 상태 유지 토글을 읽지 못했다", {{"error", exception_type_name(e)}});
    return std::nullopt;
  }
}

std::optional<bool> ensure_keep_logged_in(browser::Page& page, const SelectorPack& pack,
                                          const SessionWaits& waits) {
  try {
    const auto box = keep_box(page, pack);
    if (!box) return std::nullopt;
    if (box->is_checked(waits.checkbox)) return true;
    try {
      box->check(waits.checkbox);
    } catch (const browser::BrowserError& e) {
      if (is_browser_gone(e)) throw;
      // Covered by something, or put back by the page: its label is the owner's own way in.
      for (const auto& css : pack.candidates(kKeepLoggedInLabelKey)) {
        // Only the first label found is clicked, since a click on a second label for the same
        // checkbox would switch it back.
        auto label = page.locator(css).first();
        if (label.count() == 0) continue;
        label.click({.timeout = waits.checkbox});
        break;
      }
    }
    // The state is read again instead of assumed, because neither the tick nor the label click
    // proves that the page kept it. The caller can therefore get false.
    const bool on = box->is_checked(waits.checkbox);
    session_log.info("로그인 상태 유지 토글", {{"checked", on}});
    return on;
  } catch (const std::exception& e) {
    if (is_browser_gone(e)) throw;
    session_log.warning("로그인 상태 유지를 켜지 못했다", {{"error", exception_type_name(e)}});
    return std::nullopt;
  }
}

browser::Page open_login(browser::Browser& b, const Origins& origins, const SelectorPack& pack,
                         const SessionWaits& waits) {
  // A persistent profile opens with one blank tab; a login tab beside it would leave it behind.
  std::optional<browser::Page> chosen;
  for (auto& p : b.pages()) {
    const std::string url = p.url();
    if (url.empty() || url == "about:blank") {
      chosen = p;
      break;
    }
  }
  browser::Page page = chosen ? *chosen : b.new_page();
  page.navigate(login_url(origins), {browser::WaitUntil::dom_content_loaded, waits.open_login});
  // The result is only logged. An empty or false value does not hold up the login, and login_flow
  // reads the checkbox again for its own answer.
  const auto keep = ensure_keep_logged_in(page, pack, waits);
  for_login(page);
  session_log.info("로그인 창 열림",
                   {{"keep_logged_in", keep ? log::Value(*keep) : log::Value(nullptr)}});
  return page;
}

// The cookies are read once before any waiting, so an owner who is already logged in gets an
// answer without a pause, even with a login wait of zero.
SessionSnapshot wait_for_login(browser::Browser& b, const SessionWaits& waits) {
  auto clk = clock();
  const auto deadline = clk->steady_now() + waits.login;
  SessionSnapshot last = read_session(b);
  while (last.state != NaverSessionState::logged_in) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clk->steady_now());
    if (left <= std::chrono::milliseconds(0)) break;
    // The sleep is cut to the time left: with 400 ms to go and a poll of 1500 ms it lasts 400 ms,
    // and one more reading follows at the deadline before the loop ends.
    clk->sleep_for(std::min(left, waits.login_poll));
    last = read_session(b);
  }
  return last;
}

void release_login_page(browser::Browser& b, browser::Page& page, const Origins& origins,
                        const SessionWaits& waits) {
  if (page.is_closed()) return;
  // The count includes the login page itself, so more than one means that another tab will keep
  // the browser open.
  if (b.pages().size() > 1) {
    page.close();
    return;
  }
  try {
    page.navigate(my_blog_url(origins), {browser::WaitUntil::dom_content_loaded, waits.park});
  } catch (const std::exception& e) {
    if (is_browser_gone(e)) throw;
    session_log.warning("블로그 화면을 못 띄웠다 — 빈 탭으로 둔다",
                        {{"error", exception_type_name(e)}});
    // The blank page is the last resort for keeping a tab open; an error from this navigation goes
    // to the caller.
    page.navigate("about:blank", {browser::WaitUntil::dom_content_loaded, waits.park});
  }
}

std::pair<SessionSnapshot, std::optional<bool>> login_flow(browser::Browser& b,
                                                           const Origins& origins,
                                                           const SelectorPack& pack,
                                                           const SessionWaits& waits) {
  auto page = open_login(b, origins, pack, waits);
  std::optional<bool> keep;
  SessionSnapshot snap;
  try {
    keep = read_keep_logged_in(page, pack, waits);
    snap = wait_for_login(b, waits);
  } catch (...) {
    // Releasing the page can fail as well. Its error is caught in an inner handler that has ended
    // by the time of the bare throw, so that throw passes on the exception from the wait.
    try {
      release_login_page(b, page, origins, waits);
    } catch (const std::exception&) {
      // The error that ended the wait is the one to report.
    }
    throw;
  }
  release_login_page(b, page, origins, waits);
  return {std::move(snap), keep};
}

}  // namespace vl::publish::naver
