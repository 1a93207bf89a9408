// The pipe's wire format without a browser: framing, the parser that drops secrets, Base64.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser/message.hpp"

namespace vl::browser::detail {
namespace {

using json = nlohmann::json;

// Only the `value` of each cookie directly under `result.cookies` goes; the entry itself stays, so
// callers can still see which cookies exist and when they expire.
TEST(WireParse, DropsCookieValuesButKeepsTheirNamesAndExpiry) {
  const json m = parse_message(R"({"id":7,"result":{"cookies":[
      {"name":"NID_AUT","value":"secret-aut","expires":1900000000.5,"session":false},
      {"name":"NID_SES","value":"secret-ses","expires":-1,"session":true}]}})");
  // Checked first, because the loop below would pass without testing anything if the parser had
  // emptied the list.
  ASSERT_EQ(m["result"]["cookies"].size(), 2u);
  for (const auto& c : m["result"]["cookies"]) EXPECT_FALSE(c.contains("value"));
  EXPECT_EQ(m["result"]["cookies"][0]["name"], "NID_AUT");
  EXPECT_EQ(m["result"]["cookies"][0]["expires"], 1900000000.5);
  EXPECT_TRUE(m["result"]["cookies"][1]["session"].get<bool>());
  EXPECT_EQ(m.dump().find("secret"), std::string::npos);
}

// One message that carries text containing "secret"; `name` becomes the suffix of the test's name.
struct Dropped {
  const char* name;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Dropped& d, std::ostream* os) {
  *os << d.name;
}

class WireSecrets : public ::testing::TestWithParam<Dropped> {};

TEST_P(WireSecrets, NeverReachTheParsedMessage) {
  const json m = parse_message(GetParam().message);
  // Searching the whole dump catches a secret left at any depth and under any key, not just in the
  // fields a case was written for.
  EXPECT_EQ(m.dump().find("secret"), std::string::npos) << m.dump();
  // An empty result would also contain no secret, so the message must still have what identifies
  // it.
  EXPECT_TRUE(m.contains("method") || m.contains("id"));
}

// Each new case needs a unique `name` of letters, digits and underscores, since GoogleTest rejects
// other parameter names.
INSTANTIATE_TEST_SUITE_P(
    Events, WireSecrets,
    ::testing::Values(
        Dropped{"associated_cookies",
                R"({"method":"Network.requestWillBeSentExtraInfo","params":{"associatedCookies":[
                    {"blockedReasons":[],"cookie":{"name":"a","value":"secret-1"}}],
                    "headers":{"Cookie":"a=secret-1","Accept":"*/*"}}})"},
        Dropped{"set_cookie_header",
                R"({"method":"Network.responseReceivedExtraInfo","params":{
                    "headers":{"set-cookie":"a=secret-2; Path=/","content-type":"text/html"},
                    "headersText":"HTTP/1.1 200 OK\r\nSet-Cookie: a=secret-2\r\n",
                    "blockedCookies":[{"cookieLine":"a=secret-2","cookie":{"value":"secret-2"}}]}})"},
        Dropped{"login_form_body",
                R"({"method":"Network.requestWillBeSent","params":{"request":{
                    "url":"http://x/login","method":"POST","postData":"pw=secret-3",
                    "postDataEntries":[{"bytes":"secret-3"}],
                    "headers":{"Authorization":"Basic secret-4"}}}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the cookie test: the same key names sit below `result.result.value`, which is
// data a script returned, so dropping by key name alone would damage it.
TEST(WireParse, KeepsWhatAPageScriptReturnedEvenWithCookieLikeNames) {
  const json m = parse_message(R"({"id":3,"result":{"result":{"type":"object","value":
      {"cookies":[{"value":"page data"}],"headers":{"Cookie":"page data"}}}}})");
  EXPECT_EQ(m["result"]["result"]["value"]["cookies"][0]["value"], "page data");
  EXPECT_EQ(m["result"]["result"]["value"]["headers"]["Cookie"], "page data");
}

TEST(WireParse, KeepsOrdinaryHeadersAndValues) {
  const json m = parse_message(
      R"({"method":"Network.responseReceived","params":{"response":{"status":200,
          "headers":{"content-type":"application/json"}}},"sessionId":"S1"})");
  EXPECT_EQ(m["params"]["response"]["headers"]["content-type"], "application/json");
  EXPECT_EQ(m["sessionId"], "S1");
}

TEST(WireParse, MalformedTextThrowsAndAReplyIdCanStillBeRead) {
  // The raw string passes the escape to the parser unchanged; a high surrogate with no low one
  // after it is invalid JSON text.
  EXPECT_THROW(parse_message(R"({"id":12,"result":{"s":"\ud800"}})"), json::parse_error);
  EXPECT_EQ(peek_reply_id(R"({"id":12,"result":{"s":"\ud800"}})"), 12);
  EXPECT_EQ(peek_reply_id(R"({"method":"X"})"), std::nullopt);
}

TEST(WireFraming, SplitsAtNulBytesAcrossChunksAndKeepsTheRest) {
  FrameSplitter s;
  std::vector<std::string> got;
  auto sink = [&](std::string_view m) { got.emplace_back(m); };
  // The length is explicit because the text holds a NUL: 7 bytes of message, the NUL, then 4 bytes
  // that must wait for the next chunk.
  s.feed(std::string("{\"a\":1}\0{\"b\"", 12), sink);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}"}));
  s.feed(std::string(":2}\0{\"c\":3}\0", 12), sink);
  EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
  EXPECT_EQ(s.buffered(), 0u);
}

TEST(WireFraming, HandlesAMessageOfSeveralMegabytes) {
  FrameSplitter s;
  // 5242882 bytes with the quotes: 80 full chunks of 65536 and a last one of 2, none holding a
  // NUL, so the message ends only with the separate feed below.
  const std::string big = "\"" + std::string(5 << 20, 'x') + "\"";
  std::size_t size = 0;
  for (std::size_t i = 0; i < big.size(); i += 65536) {
    s.feed(std::string_view(big).substr(i, 65536), [&](std::string_view m) { size = m.size(); });
  }
  s.feed(std::string_view("\0", 1), [&](std::string_view m) { size = m.size(); });
  EXPECT_EQ(size, big.size());
}

}  // namespace
}  // namespace vl::browser::detail
