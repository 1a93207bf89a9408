/*
 * Checks how post bodies become numbers and how those numbers become prompt text. layout::measure
 * keeps the lines that count as text and fills a LayoutProfile, which as_prompt then words in
 * Korean. The Measure tests mostly follow that path from raw text, while the Derived tests set
 * profile fields by hand to land on the thresholds. Expected sentences are compared literally, so
 * rewording the prompt means changing them here too.
 */
#include "style/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "text/space.hpp"

namespace vl::style::layout_test {
namespace {

using layout::LayoutProfile;

// Builds a line of n characters, not bytes: the syllable takes three bytes in UTF-8, so a measure
// that counted bytes would come out three times too high.
std::string syllables(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "가";
  return s;
}

// Copies each line into a string the vector owns, so the argument may be a temporary such as the
// result of as_prompt().
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (const auto line : text::split_lines(text)) out.emplace_back(line);
  return out;
}

TEST(StyleLayoutMeasure, NearestRankPercentiles) {
  std::vector<int> one_to_25;
  for (int i = 1; i <= 25; ++i) one_to_25.push_back(i);
  // Halves round to the even neighbour: 2.5 becomes 2 and 22.5 becomes 22. Rounding them up would
  // give the values 3 and 23.
  EXPECT_EQ(layout::percentile(one_to_25, 10), 2);   // index round(2.5) − 1 = 1
  EXPECT_EQ(layout::percentile(one_to_25, 90), 22);  // index round(22.5) − 1 = 21
  EXPECT_EQ(layout::percentile({7}, 10), 7);         // index −1 held at 0
  EXPECT_EQ(layout::percentile({}, 90), 0);
}

TEST(StyleLayoutMeasure, TwentyFiveLineBody) {
  std::string body;
  for (int len = 2; len <= 26; ++len) body += syllables(len) + "\n";
  const auto p = layout::measure({body});
  EXPECT_EQ(p.lines_per_post, 25);
  EXPECT_EQ(p.avg_line_chars, 14);
  EXPECT_EQ(p.short_line_ratio, 100);
  EXPECT_EQ(p.tiny_line_ratio, 28);  // lengths 2 to 8: 7 of 25
  EXPECT_EQ(p.body_chars, 350);
  EXPECT_EQ(p.p10_line_chars, 3);
  EXPECT_EQ(p.p90_line_chars, 23);
  EXPECT_EQ(p.lines_per_block, 25);  // no blank line at all: one run
  // Seven lines are tiny but the samples stop at six: the line of 8 characters counts in the ratio
  // and is not quoted.
  EXPECT_EQ(p.tiny_line_samples,
            (std::vector<std::string>{syllables(2), syllables(3), syllables(4), syllables(5),
                                      syllables(6), syllables(7)}));
  EXPECT_TRUE(p.long_line_samples.empty());

  EXPECT_EQ(lines_of(p.as_prompt()).front(),
            "이 블로그를 실제로 재보면 한 줄이 평균 **14자**이고, 30자 이하인 줄이 **100%** 다. "
            "글 한 편이 약 350자에 25줄이다.");
  EXPECT_EQ(lines_of(p.as_prompt(1500)).front(),
            "이 블로그를 실제로 재보면 한 줄이 평균 **14자**이고, 30자 이하인 줄이 **100%** 다. "
            "평소 글 한 편은 약 350자에 25줄이지만, **이번 글은 직접 정한 1,500자**다 — 줄 길이 · "
            "짧은 줄 비율은 그대로, 분량만 맞춘다.");
}

TEST(StyleLayoutMeasure, UnmeasuredProfileGivesOnlyTheDirection) {
  EXPECT_FALSE(layout::measure({"", "\n\n", "~~~~~\n#태그 #하나"}).measured());
  EXPECT_EQ(lines_of(LayoutProfile{}.as_prompt(2000)),
            (std::vector<std::string>{
                "이 블로그의 글 모양은 아직 재지 못했다. **숫자를 지어내 맞추려 하지 마라.**",
                "지켜야 할 것은 하나다 — **길이를 고르게 맞추지 않는다.**",
                "다섯 줄이 다 비슷한 길이면 그게 기계다. 긴 줄로 상황을 말하고,",
                "짧은 줄로 감상을 던진다. 짧은 줄은 **앞줄을 받는 말**이지 혼자 떠 있지 않는다.",
            }));
}

TEST(StyleLayoutMeasure, DividersAndHashtagLinesAreNotLines) {
  struct Case {
    std::string line;
    bool text;
  };
  // A divider needs at least three symbols, mixed or spaced out, so two dashes are still text. A
  // hashtag line needs every word to be a tag: "#1 메뉴" ends in a plain word and "# 하나" has a bare
  // hash.
  const std::vector<Case> cases = {
      {"-----", false},       {"- - -", false},       {"***", false},    {"___", false},
      {"===", false},         {"─────", false},       {"━━━", false},    {"~~~~", false},
      {"···", false},         {"......", false},      {"～～～", false}, {"・・・", false},
      {"―――", false},         {"＝＝＝", false},      {"-=-=-", false},  {"#맛집 #카페", false},
      {"#성수동맛집", false}, {"  #a   #b  ", false}, {"--", true},      {"ㅋㅋ", true},
      {"맛있다...", true},    {"#1 메뉴", true},      {"## 총평", true}, {"# 하나", true},
      {"~ 끝 ~", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(layout::is_text_line(c.line), c.text);
  }

  const auto p = layout::measure({"맛있어요\n~~~~~~\n#맛집 #카페\n좋아요\n・ ・ ・\n―――――"});
  EXPECT_EQ(p.lines_per_post, 2);
  EXPECT_EQ(p.tiny_line_ratio, 100);
  EXPECT_EQ(p.tiny_line_samples, (std::vector<std::string>{"맛있어요", "좋아요"}));
}

TEST(StyleLayoutMeasure, BlankLineRunsAndSamples) {
  // Single blank lines are the editor's paragraph breaks; a zero-width-space line or two blank
  // lines are the owner's.
  const auto p = layout::measure(
      {"줄 하나\n\n줄 둘\n\n줄 셋", "줄 하나\n줄 둘\n\u200B\n줄 셋\n\n\n줄 넷\n 줄\u200B  다섯 "});
  EXPECT_EQ(p.lines_per_block, 2);  // runs 3, 2, 1, 2: upper median
  // The posts have 3 and 5 lines; the upper middle value is taken, not the mean of 4.
  EXPECT_EQ(p.lines_per_post, 5);
  EXPECT_EQ(p.tiny_line_samples,
            (std::vector<std::string>{"줄 하나", "줄 둘", "줄 셋", "줄 넷", "줄 다섯"}));

  const std::string joined = "비가 와서 오늘은 창가 자리에 앉았는데 커피가 정말 맛있었어요";
  const std::string plain_long = "창가 자리는 오후 내내 햇빛이 잘 드는 편이라 늘 조용한 분위기예요";
  const auto q = layout::measure({joined + "\n" + plain_long + "\n" + joined});
  // Length alone does not earn a place: plain_long has 37 characters against 34 for joined, yet is
  // left out. The repeated joined is quoted once.
  EXPECT_EQ(q.long_line_samples, (std::vector<std::string>{joined}));
  const auto prompt = lines_of(q.as_prompt());
  EXPECT_NE(std::find(prompt.begin(), prompt.end(), "    34자  " + joined), prompt.end());
}

TEST(StyleLayoutDerived, WrapWidth) {
  struct Case {
    int p90;
    bool long_lines;
    int wrap_at;
  };
  // From 33 up the blog counts as writing long lines and gets no wrap width, shown as 0. Below
  // that the 90th percentile is the width, except that 15 is raised to 18 and an unmeasured 0
  // falls back to 26.
  for (const auto& c : std::vector<Case>{
           {40, true, 0}, {33, true, 0}, {32, false, 32}, {15, false, 18}, {0, false, 26}}) {
    SCOPED_TRACE(c.p90);
    LayoutProfile p{.lines_per_post = 20,
                    .avg_line_chars = 14,
                    .short_line_ratio = 70,
                    .body_chars = 600,
                    .p10_line_chars = c.p90 > 0 ? 4 : 0,
                    .p90_line_chars = c.p90};
    EXPECT_EQ(p.long_lines(), c.long_lines);
    EXPECT_EQ(p.wrap_at(), c.wrap_at);
    const auto prompt = p.as_prompt();
    EXPECT_EQ(prompt.find("자를 넘기지 마라.") != std::string::npos, !c.long_lines);
    EXPECT_EQ(prompt.find("**30자를 넘는 줄이 30%다**") != std::string::npos, c.long_lines);
  }
}

TEST(StyleLayoutDerived, TinyEveryAndBreath) {
  struct TinyCase {
    int ratio;
    int every;
  };
  // The interval fits 100 divided by the ratio with halves going to even: 21 gives 4.76, so 5, and
  // 40 gives 2.5, so 2. A ratio of 0 yields 0, and the prompt then leaves the sentence out.
  for (const auto& c : std::vector<TinyCase>{{21, 5}, {60, 2}, {40, 2}, {10, 10}, {0, 0}}) {
    SCOPED_TRACE(c.ratio);
    LayoutProfile p{.lines_per_post = 20, .avg_line_chars = 14, .tiny_line_ratio = c.ratio};
    EXPECT_EQ(p.tiny_every(), c.every);
    EXPECT_EQ(p.as_prompt().find("8자 이하로 툭 던지는 줄이") != std::string::npos, c.every > 0);
  }
  struct BreathCase {
    int block;
    int breath;
  };
  for (const auto& c : std::vector<BreathCase>{{7, 4}, {0, 2}, {1, 1}, {3, 3}}) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(LayoutProfile{.lines_per_block = c.block}.breath(), c.breath);
  }
}

TEST(StyleLayoutDerived, TextLedBlogGetsItsOwnStructure) {
  LayoutProfile p{.lines_per_post = 40,
                  .avg_line_chars = 20,
                  .short_line_ratio = 96,
                  .body_chars = 1500,
                  .photos_per_post = 6};
  EXPECT_EQ(p.chars_per_photo(), 250);
  EXPECT_TRUE(p.text_led());
  const auto prompt = lines_of(p.as_prompt());
  ASSERT_GE(prompt.size(), 2u);
  EXPECT_EQ(prompt[1],
            "★★ **이 블로그는 글이 주인이다** — 글 한 편에 사진이 6장쯤, 사진 한 장에 글이 "
            "**250자**쯤이다. 사진마다 설명하는 글이 아니다.");
  EXPECT_NE(
      std::find(prompt.begin(), prompt.end(), "**30자를 넘는 줄은 드물다 — 스무 줄에 한 줄쯤.**"),
      prompt.end());
  p.photos_per_post = 20;  // 75 characters a photo: the photos lead
  EXPECT_FALSE(p.text_led());
  EXPECT_FALSE(LayoutProfile{}.text_led());
}

}  // namespace
}  // namespace vl::style::layout_test
