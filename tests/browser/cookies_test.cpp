// Cookies are seen by name and expiry only; requests that need them are made by the page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "browser_env.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"

namespace vl::browser {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

// Returns a pointer into the given list, valid only as long as that list lives, or nullptr when no
// cookie has the name.
const Cookie* find(const std::vector<Cookie>& all, const std::string& name) {
  for (const auto& c : all) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The cookies belong to the browser all tests share, so they are cleared before each test, for a
// known start, and after it, for the tests that follow.
class Cookies : public ::testing::Test {
 protected:
  void SetUp() override {
    test::shared_browser().clear_cookies();
    page->navigate(site().url("/cookies/set"));
  }
  void TearDown() override { test::shared_browser().clear_cookies(); }
  TestPage page;
};

TEST_F(Cookies, ListedWithNameExpiryAndSessionFlagAndNeverTheirValues) {
  std::mutex m;
  std::string logged;
  // The sink refers to locals of this test, so it is taken out again before they are read or
  // destroyed. The lock is there because lines may come from other threads.
  log::set_sink([&](std::string_view line) {
    std::lock_guard l(m);
    logged += line;
  });
  const auto cookies = test::shared_browser().cookies();
  log::set_sink(nullptr);

  const Cookie* persist = find(cookies, "vl_persist");
  const Cookie* session = find(cookies, "vl_session");
  const Cookie* http = find(cookies, "vl_http");
  ASSERT_TRUE(persist && session && http);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The cookie lasts one day, 86400 seconds; 120 seconds of slack cover the time since it was set.
  EXPECT_NEAR(persist->expires, now + 86400, 120);
  EXPECT_FALSE(persist->session);
  EXPECT_TRUE(session->session);
  // A session cookie has no expiry date, which shows as zero or a negative number.
  EXPECT_LE(session->expires, 0);
  EXPECT_TRUE(http->http_only);
  EXPECT_EQ(persist->domain, site().host());
  EXPECT_EQ(persist->path, "/");
  EXPECT_EQ(logged.find("SECRET"), std::string::npos);
}

TEST_F(Cookies, ThePageFetchesJsonWithItsCookies) {
  const FetchResult r = page->fetch("/api/cookie-names");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.content_type.find("application/json"), std::string::npos);
  const json names = json::parse(r.body)["names"];
  // vl_http is hidden from scripts, but a request made by the page still carries it.
  for (const char* n : {"vl_persist", "vl_session", "vl_http"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
  EXPECT_EQ(r.body.find("SECRET"), std::string::npos);
}

TEST_F(Cookies, ThePageFetchesBinaryBodiesByteForByte) {
  // The bytes run from 0 to 255 over and over, so zeros and values above 127 are among them;
  // decoding the body as text would change those.
  const FetchResult r = page->fetch("/api/bytes?n=70000", {.binary = true});
  ASSERT_EQ(r.body.size(), 70000u);
  for (std::size_t i = 0; i < r.body.size(); ++i) {
    // ASSERT stops at the first wrong byte instead of reporting up to 70000 of them.
    ASSERT_EQ(static_cast<unsigned char>(r.body[i]), i % 256) << i;
  }
  EXPECT_EQ(r.content_type, "application/octet-stream");
}

TEST_F(Cookies, ClearingRemovesThem) {
  test::shared_browser().clear_cookies();
  EXPECT_EQ(find(test::shared_browser().cookies(), "vl_persist"), nullptr);
}

}  // namespace
}  // namespace vl::browser
