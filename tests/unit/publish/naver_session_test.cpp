// Reading the owner's session from cookie names and expiry times, and the blog id from addresses.
#include "publish/naver/session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace vl::publish::naver {
namespace {

using namespace std::chrono_literals;

// Checks how a login session is read from browser cookies and how a blog id is taken from an
// address. The cookie test feeds read_state a list of cookies and a moment, and compares state,
// expiry, check time and the Korean reason. All expiry times are offsets from this one fixed
// moment, so the results do not depend on the real clock. The address tests pass URLs and a host
// to extract_blog_id, with host_of supplying that host from a configured origin.
const SysTime kSessionNow = parse_iso8601("2026-03-01T12:00:00Z")->utc;

// Cookies carry their expiry as seconds in a double, while the tick count is divided by 1000, so
// this relies on SysTime counting milliseconds.
double epoch_seconds(SysTime t) {
  return static_cast<double>(t.time_since_epoch().count()) / 1000.0;
}

// The session flag follows the expiry: 0 and -1 both give a session cookie. NaN compares false
// with everything, so a NaN cookie is not flagged and has to be caught by its expiry value alone.
browser::Cookie login_cookie(std::string name, double expires) {
  browser::Cookie c;
  c.name = std::move(name);
  c.domain = ".naver.example";
  c.expires = expires;
  c.session = expires <= 0;
  return c;
}

TEST(NaverSessionState, ReadsTheLoginCookies) {
  const double in_10_days = epoch_seconds(kSessionNow + 240h);
  const double in_2_days_5_hours = epoch_seconds(kSessionNow + 53h);
  const double in_23_hours = epoch_seconds(kSessionNow + 23h);
  struct Case {
    const char* name;
    std::vector<browser::Cookie> cookies;
    NaverSessionState state;
    std::optional<SysTime> expires_at;
    std::string reason;
  };
  // Expected for an expiry of -1, 0 or NaN alike, and one such cookie is enough even when the
  // other lasts ten days.
  const std::string not_persistent =
      "세션 쿠키로 발급돼 브라우저를 닫으면 사라진다. 로그인 창에서 '로그인 상태 유지'를 켜고 다시 "
      "로그인한다.";
  // The reason names just the missing cookies. Days left are rounded down: 53 hours is 2 days and
  // 5 hours, so "2일", and 23 hours gives "0일" while still logged in. When a name occurs twice the
  // later cookie replaces the earlier, so NID_AUT at -1 and then at ten days counts as ten days.
  // An expiry equal to now is already expired, but it is still reported in expires_at.
  const Case cases[] = {
      {"none", {}, NaverSessionState::logged_out, {}, "로그인 쿠키가 없다 (NID_AUT, NID_SES)."},
      {"NID_AUT only",
       {login_cookie("NID_AUT", in_10_days), login_cookie("other", in_10_days)},
       NaverSessionState::logged_out,
       {},
       "로그인 쿠키가 없다 (NID_SES)."},
      {"both session cookies",
       {login_cookie("NID_AUT", -1), login_cookie("NID_SES", -1)},
       NaverSessionState::expired,
       {},
       not_persistent},
      {"one session cookie",
       {login_cookie("NID_AUT", in_10_days), login_cookie("NID_SES", 0)},
       NaverSessionState::expired,
       {},
       not_persistent},
      {"not a number",
       {login_cookie("NID_AUT", std::nan("")), login_cookie("NID_SES", in_10_days)},
       NaverSessionState::expired,
       {},
       not_persistent},
      {"the earlier expiry counts",
       {login_cookie("NID_AUT", in_10_days), login_cookie("NID_SES", in_2_days_5_hours)},
       NaverSessionState::logged_in,
       kSessionNow + 53h,
       "2일 남았다."},
      {"less than a day",
       {login_cookie("NID_AUT", in_23_hours), login_cookie("NID_SES", in_10_days)},
       NaverSessionState::logged_in,
       kSessionNow + 23h,
       "0일 남았다."},
      {"the later cookie of a name counts",
       {login_cookie("NID_AUT", -1), login_cookie("NID_SES", in_10_days),
        login_cookie("NID_AUT", in_10_days)},
       NaverSessionState::logged_in,
       kSessionNow + 240h,
       "10일 남았다."},
      {"expiring now",
       {login_cookie("NID_AUT", epoch_seconds(kSessionNow)), login_cookie("NID_SES", in_10_days)},
       NaverSessionState::expired,
       kSessionNow,
       "로그인이 만료됐다. 다시 로그인한다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = read_state(c.cookies, kSessionNow);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.expires_at, c.expires_at);
    // The moment passed in comes back in every state, logged out included.
    EXPECT_EQ(s.checked_at, kSessionNow);
    EXPECT_EQ(s.reason, c.reason);
  }
}

TEST(NaverBlogId, ComesOnlyFromAnIdShapedPlaceInTheAddress) {
  const std::string host = "blog.example";
  // One character over the longest accepted id; substr(1) in the table leaves 64, which is
  // accepted.
  const std::string long_id(65, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> id;
  };
  // A blogId in the query wins over the path, and the first of two blogId values counts. A
  // malformed or empty blogId gives no id at all; the path segment "x" is not used in its place.
  // Page names ending in .naver are refused in either letter case, and the m. host is accepted
  // beside the plain one.
  const Case cases[] = {
      {"https://blog.example/owner_1", "owner_1"},
      {"https://blog.example/owner-1?Redirect=Write", "owner-1"},
      {"https://blog.example/owner_1/223456789012", "owner_1"},
      {"https://blog.example/owner_1#top", "owner_1"},
      {"https://m.blog.example/owner_1", "owner_1"},
      {"https://blog.example/BlogHome.naver", std::nullopt},
      {"https://blog.example/MyBlog.NAVER", std::nullopt},
      {"https://blog.example/PostList.naver?blogId=owner_2&from=x", "owner_2"},
      {"https://blog.example/x?blogId=owner_3&blogId=other", "owner_3"},
      {"https://blog.example/x?blogId=bad.id&x=1", std::nullopt},
      {"https://blog.example/x?blogId=&x=1", std::nullopt},
      {"https://blog.example/" + long_id, std::nullopt},
      {"https://blog.example/" + long_id.substr(1), long_id.substr(1)},
      {"https://blog.example/", std::nullopt},
      {"https://blog.example/%EB%B8%94", std::nullopt},
      {"https://other.example/owner_1", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(extract_blog_id(c.url, host), c.id);
  }
}

// The port belongs to the host, so an address on port 8123 matches an origin on that port; the
// scheme and a trailing slash are dropped.
TEST(NaverBlogId, HostComesFromTheOrigin) {
  EXPECT_EQ(host_of("https://blog.example"), "blog.example");
  EXPECT_EQ(host_of("http://blog.vl.test:8123/"), "blog.vl.test:8123");
  EXPECT_EQ(
      extract_blog_id("http://blog.vl.test:8123/owner_1", host_of("http://blog.vl.test:8123")),
      "owner_1");
}

}  // namespace
}  // namespace vl::publish::naver
