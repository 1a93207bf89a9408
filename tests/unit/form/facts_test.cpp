#include "generate/form/facts.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

TEST(FormFacts, UnknownChecksPostNumbersAgainstEverySourceReading) {
  struct Case {
    const char* name;
    std::vector<std::string> sources;
    std::vector<std::string> own;
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // The five readings of a source: price, price in 10,000 won, bare number, time, phone.
      {"price with commas", {"아메리카노 4,500원"}, {}, "아메리카노는 4500원이에요", {}},
      {"price in 10,000 won", {"코스 2.5만 원"}, {}, "코스는 25,000원, 2만원도 있어요", {"2만원"}},
      {"bare number in a menu", {"스테이크 32000"}, {}, "스테이크 32,000원", {}},
      {"time", {"영업 11:00 - 21:30"}, {}, "11:00에 열고 21:30에 닫아요. 22:00 라스트", {"22:00"}},
      {"phone", {"전화 02-123-4567"}, {}, "문의 02-123-4567, 010-1234-5678", {"010-1234-5678"}},
      {"the blog's own phone", {}, {"01012345678"}, "예약 010.1234.5678", {}},
      // Derived: sets of up to six and sums of two round prices.
      {"derived prices",
       {"A 12,000원 B 8,000원"},
       {},
       "둘이 24,000원, 다 같이 72,000원, 합쳐 20,000원, 셋 합쳐 28,000원",
       {"28,000원"}},
      {"no multiples of odd prices", {"커피 4,550원"}, {}, "두 잔 9,100원", {"9,100원"}},
      // The won look-arounds: "원" after a blank only without a syllable after it, or a particle.
      {"won after a blank, end", {}, {}, "가격은 5000 원", {"5000 원"}},
      {"won after a blank, particle", {}, {}, "3000 원이면 싸다", {"3000 원"}},
      {"won starting a word", {}, {}, "3000 원두를 썼다. 100 원래", {}},
      {"won after a tab", {}, {}, "7000\t원.", {"7000\t원"}},
      {"price inside a longer number", {}, {}, "1.5000원 12:3000원", {}},
      // The 12-hour shift: 05:00 and 17:00, 12:00 and 00:00 pair up.
      {"evening for morning", {"오픈 5:00"}, {}, "17:00부터", {}},
      {"midnight for noon", {"12:00 오픈"}, {}, "00:00 마감 24:00", {}},
      {"shift is not any hour", {"오픈 5:00"}, {}, "06:00, 18:00", {"06:00", "18:00"}},
      {"not a time", {}, {}, "25:00 9:60 1:2:33 123:45", {}},
      // Digits of other scripts are digits.
      {"full-width price", {}, {}, "２５,０００원", {"２５,０００원"}},
      {"full-width matches a source", {"25,000원"}, {}, "２５０００원", {}},
      {"arabic-indic time", {"오픈 17:30"}, {}, "٠٥:٣٠ 오픈", {}},
      {"devanagari phone", {}, {"0212345678"}, "०२-१२३४-५६७८", {}},
      {"math digits", {"𝟐𝟎,𝟎𝟎𝟎원"}, {}, "20000원", {}},
      // Each piece once, prices before times before phones.
      {"order and repeats",
       {},
       {},
       "010-1111-2222 10:00 9000원 10:00 9000원 3만원",
       {"9000원", "3만원", "10:00", "010-1111-2222"}},
      {"too long to be a price", {"1"}, {}, "99999999999999999999원", {"99999999999999999999원"}},
      // Common forms, read alike in the post and in the sources.
      {"a number inside bold", {}, {}, "세트 **15,000**원", {"15,000**원"}},
      {"bold in a source", {"세트 **2만**원"}, {}, "세트 20,000원", {}},
      {"units of ten thousand and thousand",
       {},
       {},
       "2만5천원, 2만 5천원, 5천원, 1만 2천원",
       {"2만5천원", "2만 5천원", "5천원", "1만 2천원"}},
      {"units match a source",
       {"세트 25,000원 단품 12,000원 음료 5,000원"},
       {},
       "2만5천원 1만 2천원 5천원",
       {}},
      {"units in a source", {"세트 2만 5천원"}, {}, "세트 25,000원", {}},
      {"the low end of a range",
       {},
       {},
       "12,000~15,000원, 1만~1만5천원",
       {"12,000", "15,000원", "1만", "1만5천원"}},
      {"a range in a source", {"1만～1만 5천원"}, {}, "10,000원부터 15,000원까지", {}},
      {"a low end without its unit is not read", {}, {}, "2~3만원 5 ~ 6천원", {"3만원", "6천원"}},
      {"four-four service number", {}, {}, "대표번호 1588-1234", {"1588-1234"}},
      {"service number in a source", {"문의 1588-1234"}, {}, "1588-1234로 전화", {}},
      {"a service number inside a longer phone", {"02-1588-1234"}, {}, "전화 02-1588-1234", {}},
      {"bracketed area code", {}, {}, "전화 (02) 123-4567", {"(02) 123-4567"}},
      {"bracketed area code in a source", {"전화 (02) 123-4567"}, {}, "02-123-4567", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unknown(c.text, known(c.sources, c.own)), c.want);
  }
}

TEST(FormFacts, HitsQuoteTheTextAtTheirCodePointSpan) {
  const std::string text = "가격 ２만 원, 전화 031-555-0000 ㅎ 9:05";
  const auto hits = unknown_hits(text, known({}));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].kind, FactKind::price);
  EXPECT_EQ(hits[1].kind, FactKind::time);
  EXPECT_EQ(hits[2].kind, FactKind::phone);
  for (const auto& h : hits) {
    SCOPED_TRACE(h.text);
    EXPECT_EQ(text::cp_substr(text, h.start, h.end - h.start), h.text);
  }
  EXPECT_EQ(hits[0].start, 3u);

  // A bold number is quoted from its first digit to its won sign.
  const std::string bold = "가격 **15,000**원 (02) 123-4567";
  const auto marked = unknown_hits(bold, known({}));
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].text, "15,000**원");
  EXPECT_EQ(marked[1].text, "(02) 123-4567");
  for (const auto& h : marked) EXPECT_EQ(text::cp_substr(bold, h.start, h.end - h.start), h.text);
}

TEST(FormFacts, OwnPhonesAreTheOnesMostPostsRepeat) {
  struct Case {
    std::vector<std::string> posts;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"02-111-2222", "02-111-2222 02-111-2222", "없음"}, {"021112222"}},
      // Once per post: repeats inside one post do not count.
      {{"02-111-2222 02-111-2222", "없음"}, {}},
      // Ten posts need three.
      {{"010-1234-5678", "010-1234-5678", "", "", "", "", "", "", "", ""}, {}},
      {{"010-1234-5678", "010 1234 5678", "010.1234.5678", "", "", "", "", "", "", ""},
       {"01012345678"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posts.size());
    EXPECT_EQ(own_phones(c.posts), c.want);
  }
}

TEST(FormFacts, ManyRoundPricesKeepMultiplesButNotSums) {
  // 1,200,000 is only a sum of two: 100,000 + 1,100,000.
  EXPECT_TRUE(known({"100,000원 1,100,000원"}).prices.count(1200000));
  std::string many;
  for (std::size_t i = 1; i <= kMaxSummedPrices + 1; ++i)
    many += std::to_string(i * 100000) + "원 ";
  const Known k = known({many});
  EXPECT_TRUE(k.prices.count(600000));  // 100,000 × 6
  // 4001 is prime: 400,100,000 is neither listed nor a multiple, only 2001 + 2000 of them.
  EXPECT_FALSE(k.prices.count(400100000));
}

// Random bytes and pieces of numbers: nothing throws or crashes, and every hit quotes the text.
TEST(FormFacts, RandomInputNeverBreaksTheCheck) {
  const std::vector<std::string> pieces = {
      "0",  "1",  "9", "12", ",", ".", ":",    "-",        " ",  "\t",  "원",  "만", "이",
      "두", "가", ")", "０", "٣", "𝟗", "\xff", "\xe0\x80", "\n", "000", "010", "24", "59"};
  std::mt19937 rng(20261216);
  for (int round = 0; round < 400; ++round) {
    std::string source, post;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) source += pieces[rng() % pieces.size()];
    for (int i = 0; i < n; ++i) post += pieces[rng() % pieces.size()];
    const Known k = known({source, post}, {post});
    for (const std::string* t : {&source, &post}) {
      for (const auto& h : unknown_hits(*t, k)) {
        ASSERT_LE(h.start, h.end);
        ASSERT_EQ(text::cp_substr(*t, h.start, h.end - h.start), h.text);
      }
    }
    // Checked against itself, a post supports its own times and phones; only prices too long
    // for a whole number of won can stay.
    for (const auto& h : unknown_hits(post, known({post}))) EXPECT_EQ(h.kind, FactKind::price);
    own_phones({source, post, source});
  }
}

}  // namespace
}  // namespace vl::generate::form
