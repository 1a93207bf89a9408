/*
 * Checks that the tokenizer agrees with recorded token ids in both directions and that loading an
 * absent or malformed rank file throws.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "llm/tokens.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

namespace vl::llm {
namespace {

// Token ids produced by the tokenizer package's own encoder for the same texts.
TEST(Tokenizer, MatchesTheReferenceEncoder) {
  const auto cases =
      nlohmann::json::parse(test::read_file(test::fixtures_dir() / "tokenizer/cl100k_cases.json"));
  // Guards the loop below: with an empty case list it would pass without comparing anything.
  ASSERT_GT(cases.size(), 20u);
  const Tokenizer& t = Tokenizer::cl100k();
  EXPECT_EQ(t.vocabulary_size(), 100256u);
  for (const auto& c : cases) {
    const std::string text = c["text"];
    SCOPED_TRACE(text);
    const auto expected = c["tokens"].get<std::vector<std::uint32_t>>();
    EXPECT_EQ(t.encode(text), expected);
    EXPECT_EQ(t.count(text), expected.size());
    EXPECT_EQ(t.decode(expected), text);
  }
}

TEST(Tokenizer, CountsAWordOfHangul) {
  auto n = count_tokens("확인");
  ASSERT_TRUE(n);
  EXPECT_GE(*n, 1u);
}

TEST(Tokenizer, DamagedRankFileIsAnError) {
  test::TempDir dir;
  EXPECT_THROW(Tokenizer::load(dir / "missing.json"), std::exception);
  EXPECT_THROW(Tokenizer::load(dir.write("bad.json", "{\"pat_str\": \"x\"}")), std::exception);
  // This text is valid JSON with pat_str and bpe_ranks both present, so the throw has to come from
  // what the values hold, not from JSON parsing.
  EXPECT_THROW(
      Tokenizer::load(dir.write("short.json", R"({"pat_str":"\\w+","bpe_ranks":"! 0 IQ=="})")),
      std::exception);
}

}  // namespace
}  // namespace vl::llm
