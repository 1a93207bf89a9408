#include "contracts/parse_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace vl::contract {
namespace {

// An object of `count` members m0, m1, … holding their number, then `tail` before its end.
std::string numbered_members(int count, const std::string& tail) {
  std::string body = "{";
  for (int i = 0; i < count; ++i)
    body += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return body + tail + "}";
}

std::string brackets_within(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The library's own reader is the reference for every value it accepts: same values, same order,
// and a repeated key in its first place with its last value.
TEST(ParseJson, ReadsWhatTheLibraryReads) {
  const std::string texts[] = {
      "null",
      "true",
      " false ",
      "0",
      "-0",
      "-12",
      "18446744073709551615",
      "-9223372036854775808",
      "1.5e300",
      "0.1",
      R"("가나다 \u00e9 \ud83d\ude00 \n\t\"\\")",
      "[]",
      "{}",
      R"([1,[2,[3,{}]],{"a":[]}])",
      R"({"b":1,"a":2,"c":{"z":null,"y":[true,false]}})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":1},"a":[2]})",
      R"([{"a":1,"a":{"a":2,"a":3}}])",
      "\xEF\xBB\xBF{\"bom\":1}",
      std::string("{\"nul\":1}\0", 10),  // the library reads a NUL as the end of the text
      numbered_members(40, R"("m3":"again","m39":[null],"m0":{"m0":0,"m0":1})"),
      numbered_members(2000, R"("m1999":-1,"m0":-2)"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const Json expected = Json::parse(text);
    const auto got = parse_json(text);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), expected.dump());
    EXPECT_EQ(got->type(), expected.type());
  }
  EXPECT_EQ(parse_json(R"({"a":1,"b":2,"a":3})")->dump(), R"({"a":3,"b":2})");
}

TEST(ParseJson, TextThatIsNotOneJsonValueIsRefused) {
  const std::string texts[] = {
      "",    " ",           "{",          "{\"a\":1,}",     "[1,]",     "{\"a\" 1}", "{} {}",
      "1 2", "{\"a\":1} x", "/* c */ {}", "{\"a\":1} // c", "1e400",    "-1e400",    "NaN",
      "'a'", "{a:1}",       "\"\xff\"",   "\"\\ud800\"",    "\"a\nb\"", "[\"a\"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_json(text));
  }
}

TEST(ParseJson, NestingIsBoundedAtTheLimit) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {brackets_within(kMaxJsonDepth), true},
      {brackets_within(kMaxJsonDepth + 1), false},
      {"{\"a\":" + brackets_within(kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + brackets_within(kMaxJsonDepth) + "}", false},
      {brackets_within(1'000'000), false},
      {std::string(1'000'000, '['), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.text.size()) + " bytes");
    EXPECT_EQ(parse_json(c.text).has_value(), c.accepted);
  }
}

}  // namespace
}  // namespace vl::contract
