// Addresses on the blog service: the configured origins, and owner values that can never change a
// path.
#include "publish/naver_urls.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "core/config.hpp"

namespace vl::publish::naver {
namespace {

// Checks the functions that build addresses on the blog service from a set of configured origins.
// Each builder joins one origin with a fixed path and puts owner values in percent-encoded, so the
// tests compare whole strings. Values that would leave a gap or a non-number in the address must
// throw instead. The origins are given by position; the expected addresses use the first for blog
// pages, the third for login and the sixth for the static map.
const Origins kUrlOrigins{"https://blog.example", "https://m.blog.example",
                          "https://nid.example",  "https://place.example",
                          "https://map.example",  "https://smap.example"};

TEST(NaverUrls, BuildsEachAddressOnItsOrigin) {
  struct Case {
    std::string got, want;
  };
  // In the static map address the colon, space and bar inside the marker are escaped as %3A, %20
  // and %7C, while the ampersands between parameters stay bare. Longitude comes first, both in the
  // arguments and in the marker.
  const Case cases[] = {
      {login_url(kUrlOrigins), "https://nid.example/nidlogin.login"},
      {my_blog_url(kUrlOrigins), "https://blog.example/MyBlog.naver"},
      {write_url(kUrlOrigins, "owner_1"), "https://blog.example/owner_1?Redirect=Write"},
      {draft_write_url(kUrlOrigins, "owner_1"), "https://blog.example/owner_1/postwrite"},
      {blog_home_url(kUrlOrigins, "owner_1"), "https://blog.example/owner_1"},
      {post_url(kUrlOrigins, "owner_1", "223456789012"),
       "https://blog.example/owner_1/223456789012"},
      {temp_post_list_url(kUrlOrigins, "owner_1"),
       "https://blog.example/TempPostList.naver?blogId=owner_1&editorVersion=4&onlyCount=false"},
      {temp_post_read_url(kUrlOrigins, "owner_1", "223"),
       "https://blog.example/RabbitTempPostRead.naver?blogId=owner_1&logNo=223"},
      {static_map_url(kUrlOrigins, 126.9779692, 37.566535),
       "https://smap.example/static.map/v2/map/staticmap.bin?caller=smarteditor&markers="
       "pos%3A126.9779692%2037.566535%7CviewSizeRatio%3A0.7%7Ctype%3Ad%7Ccolor%3A0x11cc73%7C"
       "size%3Amid&w=700&h=315&scale=2&dataversion=178.43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  // Whole numbers and tiny values in their shortest plain form, never with an exponent.
  EXPECT_NE(static_map_url(kUrlOrigins, 127.0, -0.00001).find("markers=pos%3A127%20-0.00001%7C"),
            std::string::npos);
}

// An owner value must stay a single path segment or a single query value whatever characters it
// holds.
TEST(NaverUrls, OwnerValuesAreEncodedWholeSoNoneChangesThePath) {
  struct Case {
    std::string blog_id, want;
  };
  // The slash in "../admin" becomes %2F, so the dots cannot climb a level. An existing percent
  // sign is escaped again, so "%2e" becomes "%252e" and does not decode to a dot. Hangul is
  // escaped byte by byte in UTF-8, and a space becomes %20. Letters, digits and the signs ~ - . _
  // stay as they are.
  const Case cases[] = {
      {"../admin", "https://blog.example/..%2Fadmin/postwrite"},
      {"a/b?c=d#e", "https://blog.example/a%2Fb%3Fc%3Dd%23e/postwrite"},
      {"블로그 id", "https://blog.example/%EB%B8%94%EB%A1%9C%EA%B7%B8%20id/postwrite"},
      {"a~b-c.d_e", "https://blog.example/a~b-c.d_e/postwrite"},
      {"%2e&+", "https://blog.example/%252e%26%2B/postwrite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blog_id);
    EXPECT_EQ(draft_write_url(kUrlOrigins, c.blog_id), c.want);
  }
  // Unescaped, the ampersand in the owner value would add a logNo parameter ahead of the real one,
  // and the # would cut off the rest as a fragment.
  EXPECT_EQ(temp_post_read_url(kUrlOrigins, "a&logNo=1", "2#x"),
            "https://blog.example/RabbitTempPostRead.naver?blogId=a%26logNo%3D1&logNo=2%23x");
}

TEST(NaverUrls, RefusesWhatWouldNameAnotherPage) {
  // Each call is wrapped in a lambda so that it runs inside EXPECT_THROW and not while the table
  // is built. An empty post number would otherwise leave the address of the owner's home.
  const std::function<void()> calls[] = {
      [] { write_url(kUrlOrigins, ""); },
      [] { post_url(kUrlOrigins, "owner", ""); },
      [] { static_map_url(kUrlOrigins, std::numeric_limits<double>::quiet_NaN(), 37.5); },
      [] { static_map_url(kUrlOrigins, 127.0, std::numeric_limits<double>::infinity()); },
  };
  for (const auto& call : calls) EXPECT_THROW(call(), std::invalid_argument);
}

TEST(NaverUrls, OriginsComeFromTheSettingsWithoutATrailingSlash) {
  Settings s;
  // With the slash kept, the joined address would hold a double slash before MyBlog.naver. The
  // login origin is left at its default, and the expectation is built from that same setting.
  s.blog_origin = "http://127.0.0.1:8123/";
  const Origins o = Origins::from(s);
  EXPECT_EQ(my_blog_url(o), "http://127.0.0.1:8123/MyBlog.naver");
  EXPECT_EQ(login_url(o), s.login_origin + "/nidlogin.login");
}

}  // namespace
}  // namespace vl::publish::naver
