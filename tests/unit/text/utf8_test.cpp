/*
 * Checks the UTF-8 layer: decoding, encoding, repair, counting and cutting by code point, offset
 * conversion, NFC and case folding. One rule runs through the decoding and counting tests: a byte
 * that starts no valid sequence stands for one replacement character of length 1. Lengths, cuts
 * and repairs of broken text agree because they count such bytes alike.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vl::text {
namespace {

const std::string kHello = "안녕 하세요";  // 6 code points, 16 bytes

TEST(TextUtf8, DecodeTable) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t len;
    bool valid;
  };
  // A failure consumes one byte even when several belong to the bad sequence. In "\xEA\x41\x80"
  // this leaves the letter A to be read next instead of being swallowed.
  const Case cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"가", U'\uAC00', 3, true},
      {"😀", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\x80", kReplacementChar, 1, false},              // stray continuation
      {"\xC0\x80", kReplacementChar, 1, false},          // overlong NUL
      {"\xE0\x80\xAF", kReplacementChar, 1, false},      // overlong
      {"\xED\xA0\x80", kReplacementChar, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementChar, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacementChar, 1, false},
      {"\xEA\xB0", kReplacementChar, 1, false},  // truncated
      {"\xEA\x41\x80", kReplacementChar, 1, false},
      {"\xFF", kReplacementChar, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp);
    EXPECT_EQ(d.len, c.len);
    EXPECT_EQ(d.valid, c.valid);
  }
}

TEST(TextUtf8, DecodeNeverReadsPastTheView) {
  const std::string whole = "가";
  // The third byte of 가 is still in memory behind the view, so a decoder that ignored the view's
  // length would succeed here and fail the test.
  const std::string_view cut(whole.data(), 2);
  EXPECT_FALSE(decode(cut, 0).valid);
  EXPECT_EQ(decode(cut, 0).len, 1u);
  // Length 0 at or past the end means nothing was read, so a loop that adds the length must check
  // the end itself.
  EXPECT_EQ(decode(cut, 2).len, 0u);
  EXPECT_EQ(decode(cut, 99).len, 0u);
}

TEST(TextUtf8, EncodeRoundTripsAndReplacesNonScalars) {
  // The values sit on both sides of the changes in length: U+07FF is the last of two bytes, U+0800
  // the first of three, U+FFFF the last of three and U+10000 the first of four.
  for (char32_t cp : {U'\0', U'A', U'\u07FF', U'\u0800', U'\uAC00', U'\uFFFF', U'\U00010000',
                      U'\U0001F600', U'\U0010FFFF'}) {
    const std::string s = encode(cp);
    const Decoded d = decode(s, 0);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.cp, cp);
    EXPECT_EQ(d.len, s.size());
  }
  EXPECT_EQ(encode(0xD800), "\uFFFD");
  EXPECT_EQ(encode(0x110000), "\uFFFD");
}

TEST(TextUtf8, ValidityAndRepair) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(kHello + "😀"));
  EXPECT_FALSE(is_valid_utf8("a\xED\xA0\x80"));
  EXPECT_FALSE(is_valid_utf8("가\xEA\xB0"));
  // The cut-off sequence "\xEA\xB0" gives two replacement characters, one for each byte.
  EXPECT_EQ(repair_utf8("a\xFF가\xEA\xB0"), "a\uFFFD가\uFFFD\uFFFD");
  EXPECT_EQ(repair_utf8(kHello), kHello);
}

TEST(TextUtf8, LengthsAndCutsCountCodePoints) {
  struct Case {
    std::string s;
    std::size_t len;
    std::size_t n;
    std::string cut;
  };
  // Invalid bytes count as one code point each, so a cut may fall between them: "가\xEA\xB0" has
  // length 3, and cutting at 2 keeps "\xEA". A cut longer than the text returns it whole.
  const Case cases[] = {
      {kHello, 6, 2, "안녕"},
      {kHello, 6, 3, "안녕 "},
      {kHello, 6, 6, kHello},
      {kHello, 6, 100, kHello},
      {kHello, 6, 0, ""},
      {"a😀b", 3, 2, "a😀"},
      {"😀😀", 2, 1, "😀"},
      {"a\xFF"
       "b",
       3, 2, "a\xFF"},
      {"가\xEA\xB0", 3, 2, "가\xEA"},
      {"", 0, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(cp_len(c.s), c.len);
    EXPECT_EQ(cp_cut(c.s, c.n), c.cut);
  }
  EXPECT_EQ(cp_substr(kHello, 3, 2), "하세");
  EXPECT_EQ(cp_substr(kHello, 3), "하세요");
  EXPECT_EQ(cp_substr(kHello, 6), "");
  EXPECT_EQ(cp_substr(kHello, 60, 2), "");
  EXPECT_EQ(cp_substr("a😀b", 1, 1), "😀");
}

TEST(TextUtf8, ByteAndCodePointOffsets) {
  // 안(0) 녕(3) ' '(6) 하(7) 세(10) 요(13) end(16)
  const std::size_t starts[] = {0, 3, 6, 7, 10, 13, 16};
  for (std::size_t cp = 0; cp < std::size(starts); ++cp) {
    EXPECT_EQ(byte_offset_of_cp(kHello, cp), starts[cp]);
    EXPECT_EQ(cp_offset_of_byte(kHello, starts[cp]), cp);
  }
  EXPECT_EQ(byte_offset_of_cp(kHello, 99), 16u);
  // A byte inside a sequence belongs to the code point that contains it, and offsets past the end
  // are held at the end.
  EXPECT_EQ(cp_offset_of_byte(kHello, 4), 1u);  // inside 녕
  EXPECT_EQ(cp_offset_of_byte(kHello, 99), 6u);
  EXPECT_EQ(cp_offset_of_byte("😀a", 4), 1u);
}

TEST(TextUtf8, CursorHandlesAscendingAndEarlierOffsets) {
  CpOffsetCursor cursor(kHello);
  EXPECT_EQ(cursor.cp_offset_of_byte(7), 3u);
  EXPECT_EQ(cursor.cp_offset_of_byte(7), 3u);
  EXPECT_EQ(cursor.cp_offset_of_byte(14), 5u);
  // Going back from 14 to 3 must give the same answer as a fresh count, although the cursor has
  // already moved on.
  EXPECT_EQ(cursor.cp_offset_of_byte(3), 1u);
  EXPECT_EQ(cursor.cp_offset_of_byte(16), 6u);
}

TEST(TextUtf8, Nfc) {
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfc("\u1100\u1161\u11A8"), "각");  // conjoining jamo compose to a syllable
  EXPECT_EQ(nfc(kHello), kHello);
  EXPECT_EQ(nfc("a\xFF"
                "e\u0301"),
            "a\uFFFD\u00E9");
  // The lengths are explicit because of the NUL: 2 + 1 + 1 + 2 = 6 bytes go in and 2 + 1 + 2 = 5
  // come out. Text after the NUL must be composed too.
  EXPECT_EQ(nfc(std::string("\u00E9\0e\u0301", 6)), std::string("\u00E9\0\u00E9", 5));
  EXPECT_EQ(nfc(""), "");
}

TEST(TextUtf8, ToLowerIsSimpleCaseFolding) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"Hello WORLD 123", "hello world 123"},
      {"ÀÉÎ", "àéî"},
      {"ΣΑΣ ς", "σασ σ"},
      {"\u1E9E", "ß"},  // capital sharp s folds to one code point, not "ss"
      {"\u212A", "k"},  // Kelvin sign
      {"ǅ", "ǆ"},
      {kHello, kHello},
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
    // One code point folds to one code point, so code point offsets stay valid across folding.
    // Byte offsets may not: the Kelvin sign takes three bytes and k takes one.
    EXPECT_EQ(cp_len(to_lower(c.in)), cp_len(c.in));
  }
}

}  // namespace
}  // namespace vl::text
