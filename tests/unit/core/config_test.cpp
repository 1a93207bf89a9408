/*
 * Checks how start-up settings are read and what the small core helpers beside them return:
 * encodings, hashes, ids and the shutdown line. Each load_settings case passes a literal map of
 * variables and looks at the fields that come back, or at the ConfigError thrown instead. The
 * generated token is a separate step: loading leaves it empty, and ensure_token fills it on
 * request. The helper cases compare exact text, since a changed letter or length would alter what
 * callers store or compare.
 */
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/ids.hpp"
#include "core/lifecycle.hpp"

namespace vl {
namespace {

// An empty map is the baseline for the cases below. Port 0 and the empty token stand for "not
// given", and db_path() is worked out from data_dir, not set by a variable here.
TEST(Settings, DefaultsWithoutVariables) {
  auto s = load_settings({});
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.log_level, "info");
  EXPECT_FALSE(s.enable_corpus);
  EXPECT_EQ(s.data_dir, default_data_dir());
  EXPECT_EQ(s.db_path(), default_data_dir() / "vellora.sqlite3");
  EXPECT_EQ(s.parent_pid, 0);
  EXPECT_EQ(s.blog_origin, "https://blog.naver.com");
}

TEST(Settings, NamesMatchWithoutRegardToCaseAndUnknownOnesAreIgnored) {
  // PORT lacks the prefix, so it must not count: were it read as the port, the result could be 1
  // instead of 8123.
  auto s = load_settings(
      {{"vl_port", "8123"}, {"Vl_Token", "abc"}, {"VL_SOMETHING_NEW", "x"}, {"PORT", "1"}});
  EXPECT_EQ(s.port, 8123);
  EXPECT_EQ(s.token, "abc");
}

TEST(Settings, BlogsFolderStaysUnderTheDefaultDataFolder) {
  auto s = load_settings({{"VL_DATA_DIR", "/tmp/elsewhere"}});
  EXPECT_EQ(s.data_dir, std::filesystem::path("/tmp/elsewhere"));
  // Moving the data folder does not move the blogs folder, which is still built from the default
  // one.
  EXPECT_EQ(s.blogs_dir, default_data_dir() / "blogs");
}

TEST(Settings, BooleansAcceptTheCommonSpellings) {
  // " On " covers both trimming and case folding in one value.
  for (const char* yes : {"1", "true", "TRUE", "yes", "on", " On "}) {
    EXPECT_TRUE(load_settings({{"VL_ENABLE_CORPUS", yes}}).enable_corpus) << yes;
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    EXPECT_FALSE(load_settings({{"VL_ENABLE_CORPUS", no}}).enable_corpus) << no;
  }
}

TEST(Settings, ValuesThatDoNotParseStopTheStart) {
  // A number must use up its whole text: "80x" is refused, not read as 80. An empty value is an
  // error too, not a request for the default, and 65536 is one more than a 16-bit port can hold.
  // An origin needs an http scheme and may not carry a path.
  const std::map<std::string, std::string> bad[] = {
      {{"VL_PORT", "abc"}},
      {{"VL_PORT", "80x"}},
      {{"VL_PORT", ""}},
      {{"VL_PORT", "65536"}},
      {{"VL_PARENT_PID", "1.5"}},
      {{"VL_ENABLE_CORPUS", "maybe"}},
      {{"VL_BLOG_ORIGIN", "blog.example"}},
      {{"VL_BLOG_ORIGIN", "http://127.0.0.1:9/path"}},
      {{"VL_OPENAI_BASE_URL", "ftp://x"}},
  };
  for (const auto& env : bad) {
    SCOPED_TRACE(env.begin()->first + "=" + env.begin()->second);
    EXPECT_THROW(load_settings(env), ConfigError);
  }
}

TEST(Settings, OriginsKeepSchemeHostAndPort) {
  // A lone trailing slash is accepted and dropped, unlike the "/path" refused above.
  auto s = load_settings({{"VL_LOGIN_ORIGIN", "http://127.0.0.1:9100/"}});
  EXPECT_EQ(s.login_origin, "http://127.0.0.1:9100");
}

TEST(Settings, GeneratedTokenIs43UrlSafeCharacters) {
  Settings a, b;
  const std::string t = a.ensure_token();
  // 43 is the length of 32 bytes in base64 without padding: 256 bits at 6 per character, rounded
  // up.
  EXPECT_EQ(t.size(), 43u);
  EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Two separate objects must draw different tokens, while a token that was given is returned as
  // it is.
  EXPECT_NE(t, b.ensure_token());
  Settings given;
  given.token = "kept";
  EXPECT_EQ(given.ensure_token(), "kept");
}

TEST(Crypto, Base64UrlWithoutPadding) {
  EXPECT_EQ(base64url(""), "");
  EXPECT_EQ(base64url("f"), "Zg");
  EXPECT_EQ(base64url("fo"), "Zm8");
  EXPECT_EQ(base64url("foo"), "Zm9v");
  // The bits 11111011 11111111 split into 62, 63 and 60. The first two are where this alphabet
  // differs, giving - and _ in place of + and /.
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(constant_time_equal("token", "token"));
  // The shorter text is a prefix of the longer, so comparing only the common length would wrongly
  // match.
  EXPECT_FALSE(constant_time_equal("token", "tokenx"));
  EXPECT_FALSE(constant_time_equal("", "x"));
}

TEST(Crypto, Base64RoundTripsEveryByteAndEveryPadding) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The lengths leave remainders 0, 1 and 2 when divided by 3, which gives no padding, two signs
  // and one sign. The length 256 also takes in every byte value, NUL included.
  for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
    const std::string part = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(part)), part) << n;
  }
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_THROW(base64_decode("a*b="), std::invalid_argument);
}

TEST(Ids, PrefixUnderscoreAnd32HexDigitsOfAVersion4Uuid) {
  const std::string id = new_id("post");
  ASSERT_EQ(id.size(), 4u + 1 + 32);
  EXPECT_EQ(id.substr(0, 5), "post_");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  // Offset 5 skips "post_". The 13th hex digit is the UUID version, and the 17th holds the variant
  // bits 10xx, hence 8, 9, a or b.
  EXPECT_EQ(id[5 + 12], '4');
  EXPECT_NE(std::string("89ab").find(id[5 + 16]), std::string::npos);
  EXPECT_NE(new_id("post"), id);
}

TEST(Lifecycle, ShutdownLineIsTrimmedAndExact) {
  EXPECT_TRUE(lifecycle::is_shutdown_line("shutdown"));
  EXPECT_TRUE(lifecycle::is_shutdown_line("  shutdown  "));
  // A line cut at the newline alone still ends in a carriage return where lines end in CRLF.
  EXPECT_TRUE(lifecycle::is_shutdown_line("shutdown\r"));
  EXPECT_FALSE(lifecycle::is_shutdown_line("SHUTDOWN"));
  EXPECT_FALSE(lifecycle::is_shutdown_line("shutdown now"));
  EXPECT_FALSE(lifecycle::is_shutdown_line(""));
}

}  // namespace
}  // namespace vl
