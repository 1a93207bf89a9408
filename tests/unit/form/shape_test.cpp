/*
 * Checks how a post is shaped: long lines are folded at spaces, paragraphs are spaced out,
 * headings are cut to a budget, the closing verdict is split from its label, and an info frame is
 * read from earlier posts and filled with a place's facts. The number from budget is on the scale
 * that limit takes, and the frames that read_frame finds are what learn votes on and fill prints.
 * The tests of limit replace the shared log sink and put it back with nullptr when they are done.
 */
#include "generate/form/shape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.hpp"

namespace vl::generate::form {
namespace {

TEST(FormShape, FoldPicksTheSpaceNearestAnEvenCut) {
  struct Case {
    std::string line;
    int limit;
    std::vector<std::string> pieces;
  };
  // The even target is the length divided by the pieces needed. In the second case 20 characters
  // at limit 15 need two pieces, so the target is 10, and the space at 11 beats both the one at 8
  // and the last fitting one at 14. The target is worked out again for the rest: 23 characters at
  // limit 10 cut at 8, then the remaining 14 aim at 7 and cut at 8 again. A limit of zero or less
  // turns folding off.
  const Case cases[] = {
      // Counted in characters, not bytes.
      {"가나다 라마바 사아자 차카타", 10, {"가나다 라마바", "사아자 차카타"}},
      // The last space that fits would leave a short tail; the even target does not.
      {"aa bb cc dd ee ff gg", 15, {"aa bb cc dd", "ee ff gg"}},
      {"aa bb cc dd ee ff gg hh", 10, {"aa bb cc", "dd ee ff", "gg hh"}},
      // Tie between the spaces at 5 and 7 around the target 6: the later one.
      {"aaaaa b cccc", 10, {"aaaaa b", "cccc"}},
      // A space exactly at the limit is a candidate.
      {"aaaaaaaaaa bb", 10, {"aaaaaaaaaa", "bb"}},
      // A word longer than the limit is never split.
      {"가나다라마바사아자차카 타", 5, {"가나다라마바사아자차카 타"}},
      {"ab cdefghijkl", 5, {"ab", "cdefghijkl"}},
      {"a  b", 2, {"a", "b"}},
      {"short", 10, {"short"}},
      {"a b c", 0, {"a b c"}},
      {"a b c", -3, {"a b c"}},
      {"", 4, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + " / " + std::to_string(c.limit));
    EXPECT_EQ(fold(c.line, c.limit), c.pieces);
  }
}

TEST(FormShape, WrapReadableBreathe) {
  // Each line is trimmed and folded by itself and the blank line between them stays. With limit 0
  // the text comes back untouched, outer spaces included.
  EXPECT_EQ(wrap_lines("aa bb cc dd ee ff gg\n\n  x  ", 15), "aa bb cc dd\nee ff gg\n\nx");
  EXPECT_EQ(wrap_lines("  aa bb cc dd ee ff gg  ", 0), "  aa bb cc dd ee ff gg  ");

  struct Case {
    std::string text;
    int limit;
    int every;
    std::string shaped;
  };
  // The third value caps the lines in a paragraph, and 0 works like 1. A break already in the text
  // restarts the count, so in the second case the added blank line comes after D. Folded pieces
  // count as lines: B C at limit 1 makes two, which fit beside A under a cap of 3 but move to a
  // new paragraph under a cap of 2.
  const Case cases[] = {
      {"A\nB\nC", 0, 2, "A\nB\n\nC"},
      {"A\nB\n\nC\nD\nE", 0, 2, "A\nB\n\nC\nD\n\nE"},
      // The model's own break is kept even when the paragraph has room.
      {"A\n \t\nB", 0, 3, "A\n\nB"},
      {"  A \n\n\n\n  B  \n", 0, 4, "A\n\nB"},
      {"A\nB", 0, 0, "A\n\nB"},
      // A folded sentence stays together, in a paragraph of its own when it is long.
      {"A\naa bb cc dd ee ff gg hh", 10, 2, "A\n\naa bb cc\ndd ee ff\ngg hh"},
      {"A\nB C", 1, 3, "A\nB\nC"},
      {"A\nB C\nD", 1, 2, "A\n\nB\nC\n\nD"},
      {"", 10, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(readable(c.text, c.limit, c.every), c.shaped);
    // Without folding, breathe alone has to give the same text as readable.
    if (c.limit < 1) {
      EXPECT_EQ(breathe(c.text, c.every), c.shaped);
    }
  }
}

TEST(FormShape, HeadingBudget) {
  // A missing skeleton is not heading free. A heading count of 0 does not settle it either, since
  // the answer then turns on map_share: -1 says no and 0 says yes.
  EXPECT_FALSE(heading_free(std::nullopt));
  EXPECT_FALSE(heading_free(HeadingSkeleton{.headings_per_post = 0, .map_share = -1}));
  EXPECT_TRUE(heading_free(HeadingSkeleton{.headings_per_post = 0, .map_share = 0}));
  EXPECT_TRUE(heading_free(HeadingSkeleton{.headings_per_post = -1, .map_share = 3}));
  EXPECT_FALSE(heading_free(HeadingSkeleton{.headings_per_post = 2, .map_share = 0}));

  struct Case {
    int count;
    std::string closing;
    bool none;
    int allowed;
  };
  // The closing heading takes one from the count, so 3 becomes 2, but 1 stays 1, because limit
  // reads 0 as no limit at all. The none flag overrides the count.
  const Case cases[] = {{0, "", false, 0},     {-1, "총평", false, 0},
                        {3, "", false, 3},     {3, "총평", false, 2},
                        {1, "총평", false, 1}, {5, "총평", true, kNoHeadings}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + c.closing);
    EXPECT_EQ(budget(c.count, c.closing, c.none), c.allowed);
  }
}

// Builds a section from photo categories. The price is set only along with a heading, so a test
// can see that both are cleared together.
Section headed(std::string heading, std::vector<std::string> own,
               std::vector<std::string> tail = {}) {
  Section s;
  s.heading = std::move(heading);
  if (!s.heading.empty()) s.price = "1만원";
  for (auto& c : own) s.photos.push_back({"p" + std::to_string(s.photos.size()), c});
  for (auto& c : tail) s.tail.push_back({"t", c});
  s.texts = {"글"};
  return s;
}

// Also checks that a section without a heading carries no price, with EXPECT because ASSERT cannot
// be used in a function that returns a value.
std::vector<std::string> headings_of(const std::vector<Section>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) {
    out.push_back(s.heading);
    if (s.heading.empty()) {
      EXPECT_EQ(s.price, "");
    }
  }
  return out;
}

TEST(FormShape, LimitPrefersSceneChanges) {
  // The scenes run food, food, inside, inside, outside, the last one taken from the tail because
  // the section has no photos of its own. H3 is no scene change, since the section before it is
  // already inside even though it has no heading. With two allowed, H1 and H4 stay; a third place
  // goes to H2, the earliest one left.
  const std::vector<Section> scenes = {headed("H1", {"food"}), headed("H2", {"food"}),
                                       headed("", {"inside"}), headed("H3", {"inside"}),
                                       headed("H4", {}, {"outside"})};
  const std::vector<Section> others = {headed("H1", {""}), headed("H2", {"other"}),
                                       headed("H3", {"x"})};
  struct Case {
    std::string name;
    const std::vector<Section>* sections;
    int allowed;
    std::vector<std::string> headings;
  };
  const Case cases[] = {
      {"two scene changes", &scenes, 2, {"H1", "", "", "", "H4"}},
      {"filled up in order", &scenes, 3, {"H1", "H2", "", "", "H4"}},
      {"room for all", &scenes, 4, {"H1", "H2", "", "H3", "H4"}},
      {"no limit", &scenes, 0, {"H1", "H2", "", "H3", "H4"}},
      {"none at all", &scenes, kNoHeadings, {"", "", "", "", ""}},
      {"a photo without category is other", &others, 2, {"H1", "", "H3"}},
      {"one", &others, 1, {"H1", "", ""}},
  };
  log::set_sink([](std::string_view) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limited = limit(*c.sections, c.allowed);
    EXPECT_EQ(headings_of(limited), c.headings);
    ASSERT_EQ(limited.size(), c.sections->size());
    for (std::size_t i = 0; i < limited.size(); ++i) {
      // Only headings and their prices may go; photos, tails and texts stay in their sections.
      EXPECT_EQ(limited[i].photos, (*c.sections)[i].photos);
      EXPECT_EQ(limited[i].tail, (*c.sections)[i].tail);
      EXPECT_EQ(limited[i].texts, (*c.sections)[i].texts);
      if (!limited[i].heading.empty()) {
        EXPECT_EQ(limited[i].price, "1만원");
      }
    }
  }
  log::set_sink(nullptr);
}

TEST(FormShape, LimitLogsTheDroppedHeadings) {
  std::vector<std::string> lines;
  // The sink holds a reference to lines, so it has to be reset before lines goes out of scope.
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  limit({headed("H1", {"a"}), headed("H2", {"a"}), headed("H3", {"a"})}, 1);
  limit({headed("H1", {"a"})}, kNoHeadings);
  // There is no heading to drop here, so three calls leave two log lines.
  limit({headed("", {"a"})}, kNoHeadings);
  log::set_sink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("소제목을 배운 수로 줄였다"), std::string::npos);
  EXPECT_NE(lines[0].find(R"(["H2","H3"])"), std::string::npos);
  EXPECT_NE(lines[1].find("소제목을 안 쓰는 블로그라 모두 뺐다"), std::string::npos);
}

TEST(FormShape, Verdict) {
  struct Case {
    std::string text;
    std::string closing;
    Verdict result;
  };
  // The label is recognised through marks, a leading dash, 내 and both kinds of colon, and text
  // after the colon on the same line is kept. A first line that merely contains the label, such as
  // 오늘의 총평!, stays in the text. Empty text gives no label either.
  const Case cases[] = {
      {"총평 :\n맛있었다.\n또 올게요", "총평", {"총평", "맛있었다.\n또 올게요"}},
      {"  ~총평~  \n좋음", "총평", {"총평", "좋음"}},
      {"내 총평\n좋음", "총평", {"총평", "좋음"}},
      {"오늘의 총평!\n좋음", "총평", {"총평", "오늘의 총평!\n좋음"}},
      {"총평: 가성비 최고\n다음에 또", "총평", {"총평", "가성비 최고\n다음에 또"}},
      {"총평 ：： 좋아요", "총평", {"총평", "좋아요"}},
      {"- 총평 : 좋아요", "총평", {"총평", "좋아요"}},
      {"총평은 좋다", "총평", {"총평", "총평은 좋다"}},
      {"총평:", "총평", {"총평", ""}},
      {"", "총평", {"", ""}},
      {"  좋았다  ", "", {"", "좋았다"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(verdict(c.text, c.closing), c.result);
  }
}

// The phone label comes after the greeting, outside the frame, and must not be learned.
const char* const kFramedPost =
    "📍 강남 맛집\n'가게 이름'\n📌 주소\n서울 강남구 1\n⏰ 영업시간\n11:00 - 21:00\n🚗 주차\n가능\n\n"
    "안녕하세요 오늘은\n📞 전화";
// Zero-width spaces open the text and fill a line of their own, yet the frame is still found
// across them.
const char* const kOtherPost = "\u200B📍 가게\n\u200B\n☎️ 전화\n010";

TEST(FormShape, ReadFrame) {
  struct Case {
    std::string body;
    std::optional<Frame> frame;
  };
  const Frame framed{"📍", true, {{"📌", "주소"}, {"⏰", "영업시간"}, {"🚗", "주차"}}};
  // A frame needs an emoji head line and at least one label that kind_of knows; 주차 alone is not
  // enough, though it is kept beside others. A heading or photo marker ends the search before the
  // labels below it. The label of eleven characters is passed over without spoiling the phone
  // label after it, and an empty pair of quotes does not count as a quoted name.
  const Case cases[] = {
      {kFramedPost, framed},
      {kOtherPost, Frame{"📍", false, {{"☎️", "전화"}}}},
      {"📍 가게\n📌 주소\n\n안녕하세요", std::nullopt},
      {"가게 이름\n📌 주소\n서울", std::nullopt},
      {"📌 주소\n서울\n📞 전화", std::nullopt},
      {"📍 가게\n🚗 주차\n가능", std::nullopt},
      {"📍 가게\n## 메뉴\n📌 주소\n서울", std::nullopt},
      {"📍 가게\n[사진 1]\n📌 주소\n서울", std::nullopt},
      {"📍 가게\n📌 가나다라마바사아자차카\n📞 전화", Frame{"📍", false, {{"📞", "전화"}}}},
      {"📍 가게\n\"\"\n📞  대표 번호", Frame{"📍", false, {{"📞", "대표 번호"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_frame(c.body), c.frame);
  }
  EXPECT_EQ(kind_of(" 찾아 오시는 길 "), LabelKind::location);
  EXPECT_EQ(kind_of("주차"), std::nullopt);
}

TEST(FormShape, LearnNeedsTwoAgreeingPostsFirstSeenWinsTies) {
  const std::string a = kFramedPost;
  const std::string b = kOtherPost;
  // Both frames have two votes here. In the next call a reaches two before b does, yet b wins, so
  // the first appearance decides and not the first to reach two.
  EXPECT_EQ(learn({a, b, a, b}), read_frame(a));
  EXPECT_EQ(learn({b, a, a, b}), read_frame(b));
  EXPECT_EQ(learn({a, b, b, "no frame"}), read_frame(b));
  EXPECT_EQ(learn({a, b}), std::nullopt);
  EXPECT_EQ(learn({}), std::nullopt);
}

TEST(FormShape, FillFrame) {
  // Words of the topic that occur in the place name are dropped, with spaces in the name ignored:
  // 파스타 is found in 파스 타공방, while 맛집 stays.
  EXPECT_EQ(area_of("성수동 파스타", "파스타 공방"), "성수동");
  EXPECT_EQ(area_of("성수동  파스타 맛집", "파스 타공방"), "성수동 맛집");

  const Frame plain{
      "📍",
      false,
      {{"📌", "주소"}, {"⏰", "영업시간"}, {"🚗", "주차"}, {"📞", "전화"}, {"🚶", "오시는길"}}};
  InfoFacts facts{.place_name = "파스타 공방",
                  .category = "이탈리안",
                  .address = "서울 성동구 1",
                  .business_hours = {{"월", "11:00-21:00"}, {"화", "휴무"}}};
  // Labels with nothing to print are left out, here the parking and the still unknown phone. 오시는길
  // falls back to the address until directions are set.
  EXPECT_EQ(fill(plain, facts, "성수동 파스타"),
            "📍 성수동 파스타 공방\n\n📌 주소\n서울 성동구 1\n\n⏰ 영업시간\n월 11:00-21:00\n화 "
            "휴무\n\n🚶 오시는길\n서울 성동구 1");
  const Frame quoted{"📍", true, {{"📞", "전화"}}};
  facts.phone = "02-1234-5678";
  // With the name on a quoted line of its own, the head shows the category instead, and the name
  // again once the category is empty.
  EXPECT_EQ(fill(quoted, facts, "성수동 파스타"),
            "📍 성수동 이탈리안\n'파스타 공방'\n\n📞 전화\n02-1234-5678");
  facts.category = "";
  EXPECT_EQ(fill(quoted, facts, "파스타"), "📍 파스타 공방\n'파스타 공방'\n\n📞 전화\n02-1234-5678");
  facts.directions = "성수역 3번 출구";
  EXPECT_EQ(fill(Frame{"✔", false, {{"🚶", "위치"}}}, facts, ""),
            "✔ 파스타 공방\n\n🚶 위치\n성수역 3번 출구");
  facts.place_name = " ";
  // Without a place name there is no frame at all, however many facts are known.
  EXPECT_EQ(fill(plain, facts, "성수동"), "");
}

}  // namespace
}  // namespace vl::generate::form
