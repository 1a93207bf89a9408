// Request bodies cost time in proportion to their size, and their nesting is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "contracts/base.hpp"
#include "contracts/settings.hpp"

namespace vl::contract {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Generous bounds on a fault, not speed goals: the cost of a body grew with the square of the
// number of keys in one object (seconds for 80,000 keys, minutes for 10 MiB of them).
#ifdef __SANITIZE_ADDRESS__
constexpr milliseconds kBound = 10s;  // unoptimised, and every access checked
#else
constexpr milliseconds kBound = 1500ms;
#endif

// Processor time `f` took: other work sharing the machine does not count.
template <class F>
milliseconds processor_time(F&& f) {
  const std::clock_t start = std::clock();
  f();
  return milliseconds((std::clock() - start) * 1000 / CLOCKS_PER_SEC);
}

// A keys map of `count` members named k0, k1, … with values of `value_size` letters; the number
// 1 instead when `as_numbers`, so that every member fails.
std::string keys_body(std::size_t count, std::size_t value_size, bool as_numbers = false) {
  std::string body = R"({"keys":{)";
  body.reserve(count * (value_size + 16) + 16);
  const std::string value = as_numbers ? "1" : '"' + std::string(value_size, 'v') + '"';
  for (std::size_t i = 0; i < count; ++i) {
    if (i) body += ',';
    body += "\"k" + std::to_string(i) + "\":" + value;
  }
  body += "}}";
  return body;
}

// `depth` objects inside one another, each holding the next as "a".
std::string objects_within(std::size_t depth, const std::string& innermost) {
  std::string body;
  for (std::size_t i = 0; i < depth; ++i) body += R"({"a":)";
  return body + innermost + std::string(depth, '}');
}

// Failing fields of a keys request; absent when it was accepted.
std::optional<std::vector<std::string>> keys_failure(const std::string& body) {
  try {
    parse_body<SetProviderKeysRequest>(body);
  } catch (const ValidationError& e) {
    return e.fields;
  }
  return std::nullopt;
}

TEST(JsonBody, ManyKeysCostTimeInProportionToTheBody) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t value_size;
  };
  const Case cases[] = {
      {"80,000 short keys", 80'000, 8},
      {"10 MiB of keys", 60'000, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = keys_body(c.count, c.value_size);
    SetProviderKeysRequest parsed;
    const auto took = processor_time([&] { parsed = parse_body<SetProviderKeysRequest>(body); });
    EXPECT_EQ(parsed.keys.size(), c.count);
    EXPECT_EQ(parsed.keys.at("k" + std::to_string(c.count - 1)), std::string(c.value_size, 'v'));
    EXPECT_LT(took, kBound) << body.size() << " bytes";
  }
}

TEST(JsonBody, AFloodOfFailingMembersNamesEachOnceInProportionateTime) {
  constexpr std::size_t kCount = 40'000;
  const std::string body = keys_body(kCount, 0, true);
  std::optional<std::vector<std::string>> fields;
  const auto took = processor_time([&] { fields = keys_failure(body); });
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), kCount);
  EXPECT_EQ(fields->front(), "keys.k0");
  EXPECT_EQ(fields->back(), "keys.k" + std::to_string(kCount - 1));
  EXPECT_LT(took, kBound);
}

// Too deep a body fails as text that is not JSON does: no field is named.
TEST(JsonBody, NestingBeyondTheLimitFailsLikeUnreadableText) {
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> fields;
  };
  const Case cases[] = {
      {R"({"keys":{"a":)" + objects_within(62, "1") + "}}", std::vector<std::string>{"keys.a"}},
      {R"({"keys":{"a":)" + objects_within(63, "1") + "}}", std::vector<std::string>{}},
      {R"({"keys":{"a":)" + objects_within(100'000, "1") + "}}", std::vector<std::string>{}},
      {R"({"keys":{"a":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}",
       std::vector<std::string>{}},
      {R"({"keys":{"a":"b"})", std::vector<std::string>{}},
      {R"({"keys":{"a":"b"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40) + " (" + std::to_string(c.body.size()) + " bytes)");
    EXPECT_EQ(keys_failure(c.body), c.fields);
  }
}

}  // namespace
}  // namespace vl::contract
