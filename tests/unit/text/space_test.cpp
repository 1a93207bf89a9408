/*
 * Checks which code points count as white space and how trimming, collapsing, blank tests and line
 * splitting use that rule. Bytes that are not valid UTF-8 count as content, so they survive and
 * stop a trim. A randomised test compares trim_right with a slow forward read built on decode()
 * and is_space().
 */
#include "text/space.hpp"
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

namespace vl::text {
namespace {

TEST(TextSpace, WhiteSpaceProperty) {
  for (char32_t cp :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
        U'\u2005', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Zero-width characters, the byte order mark, the soft hyphen and U+180E are not white space,
  // however blank they look.
  for (char32_t cp : {U'\u200B', U'\u200C', U'\u200D', U'\uFEFF', U'\u180E', U'\u2060', U'a',
                      U'\u00AD', U'\uFFFD', U'\0'}) {
    EXPECT_FALSE(is_space(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(TextSpace, Trim) {
  struct Case {
    std::string in;
    std::string both;
    std::string left;
    std::string right;
  };
  const Case cases[] = {
      {"\u00A0 안녕\u3000", "안녕", "안녕\u3000", "\u00A0 안녕"},
      {"\u200B안녕\u200B", "\u200B안녕\u200B", "\u200B안녕\u200B", "\u200B안녕\u200B"},
      {"\t a b \r\n", "a b", "a b \r\n", "\t a b"},
      {" \u2028\u205F ", "", "", ""},
      {"", "", "", ""},
      {"\xFF \xEA", "\xFF \xEA", "\xFF \xEA", "\xFF \xEA"},  // invalid bytes are not space
      {"\xEA\xB0 ", "\xEA\xB0", "\xEA\xB0 ", "\xEA\xB0"},
      // A space after a truncated sequence, and continuation bytes that are not a space's.
      {"\xE3\xE3\x80\x80", "\xE3", "\xE3\xE3\x80\x80", "\xE3"},
      {"a\x80\x80\x80\x80", "a\x80\x80\x80\x80", "a\x80\x80\x80\x80", "a\x80\x80\x80\x80"},
      {"\xF0\xE3\x80\x80 ", "\xF0", "\xF0\xE3\x80\x80 ", "\xF0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim(c.in), c.both);
    EXPECT_EQ(trim_left(c.in), c.left);
    EXPECT_EQ(trim_right(c.in), c.right);
  }
}

// Trimming from the end must agree with reading the text from its start, whatever the bytes.
TEST(TextSpace, TrimRightAgreesWithAForwardRead) {
  // The pieces include parts of sequences, so joining them can form new characters: "\xE3", "\x80"
  // and "\x80" in a row make U+3000, a space.
  const std::vector<std::string> pieces = {" ", "\t",   "\u3000", "\u00A0", "\u2028",   "가",
                                           "a", "\xE3", "\x80",   "\xFF",   "\xF0\x9F", "\xC2"};
  // The fixed seed gives the same strings on each run, so a failing round can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    // The remainder gives 0 to 8 pieces, with the empty string among them.
    for (int n = round % 9; n > 0; --n) s += pieces[pick(rng)];
    // This ends up just past the last code point that is not space, with an invalid byte counting
    // as not space. For "a " it stays at 1, and for blank text at 0.
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
      const auto d = decode(s, i);
      i += d.len;
      if (!(d.valid && is_space(d.cp))) end = i;
    }
    ASSERT_EQ(trim_right(s), std::string_view(s).substr(0, end)) << round;
  }
}

TEST(TextSpace, CollapseAndBlank) {
  // A run of mixed white space becomes one ASCII space, and runs at either end vanish.
  EXPECT_EQ(collapse_space("  안녕 \u00A0\u3000 하세요\n\n\t끝  "), "안녕 하세요 끝");
  EXPECT_EQ(collapse_space("a\u200Bb \u200B c"), "a\u200Bb \u200B c");
  EXPECT_EQ(collapse_space("\u3000\u3000"), "");
  EXPECT_EQ(collapse_space("a\xFF  b"), "a\xFF b");

  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u3000\u00A0\r\n"));
  EXPECT_FALSE(is_blank("\u200B"));
  EXPECT_FALSE(is_blank(" \uFEFF "));
}

TEST(TextSpace, SplitLines) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in;
    V dropped;
    V kept;
  };
  // A line end closes a line and does not open another, so "a\n" is one line and "" is none. CR LF
  // is one ending, which makes "\r\r\n" two lines. U+0085 breaks a line, but U+00A0, which shares
  // its first byte, does not.
  const Case cases[] = {
      {"", {}, {}},
      {"a", {"a"}, {"a"}},
      {"a\nb", {"a", "b"}, {"a\n", "b"}},
      {"a\r\nb\rc", {"a", "b", "c"}, {"a\r\n", "b\r", "c"}},
      {"a\n", {"a"}, {"a\n"}},
      {"a\n\n", {"a", ""}, {"a\n", "\n"}},
      {"\n", {""}, {"\n"}},
      {"\r\r\n", {"", ""}, {"\r", "\r\n"}},
      {"가\u2028나\u2029다\u0085", {"가", "나", "다"}, {"가\u2028", "나\u2029", "다\u0085"}},
      {"가\u00A0나", {"가\u00A0나"}, {"가\u00A0나"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(split_lines(c.in), c.dropped);
    EXPECT_EQ(split_lines(c.in, LineEnds::keep), c.kept);
  }
}

}  // namespace
}  // namespace vl::text
