/*
 * Checks the marked-text form of a post and what is read back from it. outline::render turns
 * editor components into text with headings and bracketed markers; photo_count, plain, headings_of
 * and measure then work on that text alone, so the marker spelling is a contract between them. The
 * measuring tests feed whole lists of bodies, where the order of posts and the number with
 * headings decide the result.
 */
#include "style/outline.hpp"

#include "generate/form/marks.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vl::style::outline_test {
namespace {

using outline::Component;

// Order matters: when a component carries two listed classes, the earlier entry wins.
// se-sectionTitle has to stay ahead of se-text, or the case with both classes would render as
// plain text.
const outline::Kinds kEditorKinds = {{"se-image", "photo"},   {"se-sectionTitle", "heading"},
                                     {"se-placesMap", "map"}, {"se-oglink", "link"},
                                     {"se-video", "video"},   {"se-horizontalLine", "divider"},
                                     {"se-text", "text"},     {"se-sticker", "sticker"}};

Component photo(std::string caption = "") {
  return {"se-component se-image", "", std::move(caption)};
}
Component of(std::string classes, std::string text = "") {
  return {std::move(classes), std::move(text), ""};
}

TEST(StyleRender, ComponentsBecomeMarkedText) {
  struct Case {
    std::string name;
    std::vector<Component> components;
    std::string marked;
  };
  // In the first case two bare photos merge into one counted marker, while the captioned one
  // stands alone. Captions lose their zero-width spaces, but a text line made of one survives,
  // because layout::measure reads such a line as a break set by the owner.
  const std::vector<Case> cases = {
      {"captionless photos run together, an empty paragraph is dropped",
       {photo(), photo(), of("se-component se-sectionTitle", " 내부 "), photo(" 창가\u200B 자리 "),
        of("se-component se-placesMap"), of("se-component se-text", "\u200B")},
       "[사진 2장]\n\n## 내부\n\n[사진] 창가 자리\n\n[지도]"},
      {"text keeps its zero-width spaces and line breaks",
       {of("se-text", "  첫 줄  \n\u200B\n\t둘째 줄 "), of("se-oglink"), of("se-video"),
        of("se-horizontalLine")},
       "첫 줄\n\u200B\n둘째 줄\n\n[링크]\n\n[동영상]\n\n---"},
      {"a kind this engine does not know still ends a run of photos",
       {photo(), of("se-sticker"), photo(), of("unknown-class", "보이지 않는 글")},
       "[사진]\n\n[사진]"},
      {"the table's order decides between two matching classes",
       {of("se-text se-sectionTitle", "소제목")},
       "## 소제목"},
      {"a heading of only zero-width spaces adds nothing",
       {of("se-sectionTitle", "\u200B"), photo(), photo(), photo()},
       "[사진 3장]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outline::render(c.components, kEditorKinds), c.marked);
  }
}

TEST(StyleRender, PhotoCountIsUnknownWithoutMarkers) {
  std::string flood;
  // 3000 markers of 999,999 add up to 2,999,997,000, beyond a 32-bit int, so the sum has to stop
  // at the maximum instead of wrapping.
  for (int i = 0; i < 3000; ++i) flood += "[사진 999999장]\n";
  struct Case {
    std::string body;
    std::optional<int> photos;
  };
  // Zero and unknown differ: a body with some marker but no photo gives 0, one without markers
  // gives nullopt. A bare photo marker adds one, so 12 and 1 make 13.
  const std::vector<Case> cases = {
      {"[사진 2장]\n\n## 내부\n\n[사진] 창가 자리\n\n[지도]", 3},
      {"그냥 읽은 글\n\n[사진 가게]", std::nullopt},
      {"## 메뉴\n\n[동영상]\n\n설명", 0},
      {"  [사진 12장]  \n\n[사진]", 13},
      // The owner's own text with a full-width digit is text, not a marker.
      {"그냥 읽은 글\n\n[사진 ３장]", std::nullopt},
      {"[사진 ３장]\n\n[사진 2장]", 2},
      {flood, std::numeric_limits<int>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    EXPECT_EQ(outline::photo_count(c.body), c.photos);
  }
}

TEST(StyleRender, PlainAndDropMarks) {
  EXPECT_EQ(outline::plain("## 메뉴\n\n첫 줄\n\n[사진 2장]\n\n둘째 줄\n\n(… 중략 …)\n\n---\n\n끝"),
            "첫 줄\n\n둘째 줄\n\n끝");
  // The writer's marker drop, on the markers these posts are rendered with.
  EXPECT_EQ(generate::form::drop_marks("첫 줄 [사진] 끝\n[사진 2장]\n\n\n(… 중략 …)\n## 제목\n---\n"
                                       "둘째\t[동영상]\n  [지도] 가게 위치\n[링크]"),
            "첫 줄 끝\n\n## 제목\n---\n둘째");
}

TEST(StyleRender, HeadingsAreShortHashLines) {
  EXPECT_EQ(outline::headings_of("## 메뉴\n본문 ## 아님\n  ##  총평 \n## " + std::string(24, 'x') +
                                 "\n## " + std::string(25, 'x') + "\n##붙임"),
            (std::vector<std::string>{"메뉴", "총평", std::string(24, 'x')}));
  // Characters, not bytes: 24 Hangul syllables are a heading.
  std::string hangul;
  for (int i = 0; i < 24; ++i) hangul += "가";
  EXPECT_EQ(outline::headings_of("## " + hangul).size(), 1u);
  EXPECT_TRUE(outline::headings_of("## " + hangul + "가").empty());
}

// A titled post of six non-blank lines; `closing` puts a heading at the fifth.
std::string titled_post(const std::string& first, const std::string& closing = "") {
  return "## " + first + "\n\n줄 하나\n\n줄 둘\n\n줄 셋\n\n" +
         (closing.empty() ? std::string("줄 넷") : "## " + closing) + "\n\n마지막 줄";
}

TEST(StyleMeasureOutline, ClosingHeadingNeedsAShareOfPosts) {
  struct Case {
    std::string name;
    std::vector<std::string> bodies;
    std::string closing;
  };
  // A closing heading must sit near the end and recur. The fifth of six lines qualifies and the
  // first of four does not, which is also why an opening 메뉴 is never taken for a closing. Three of
  // five posts are enough, one of five is not.
  const std::vector<Case> cases = {
      {"three of five close with 총평",
       {titled_post("메뉴", "총평"), titled_post("메뉴"), titled_post("외관", "총평"),
        titled_post("메뉴"), titled_post("내부", "총평")},
       "총평"},
      {"one of five",
       {titled_post("메뉴", "총평"), titled_post("메뉴"), titled_post("외관"), titled_post("메뉴"),
        titled_post("내부")},
       ""},
      {"two of two, the floor of two met",
       {titled_post("메뉴", "마무리"), titled_post("외관", "마무리")},
       "마무리"},
      {"a last heading before the tail closes nothing",
       {"## 총평\n\n하나\n\n둘\n\n셋", "## 총평\n\n하나\n\n둘\n\n셋"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outline::measure(c.bodies).closing_heading, c.closing);
  }
}

TEST(StyleMeasureOutline, HeadingsNeedTwoTitledRecentPosts) {
  const std::string plain_post = "[사진]\n\n그냥 짧은 후기\n\n[지도]";
  const auto one_titled = outline::measure({titled_post("메뉴"), plain_post, "글만 있는 글"});
  EXPECT_EQ(one_titled.headings_per_post, 0);
  EXPECT_TRUE(one_titled.heading_samples.empty());
  EXPECT_EQ(one_titled.map_share, 50);  // the marker-less post is not counted

  // With no marked post there is nothing to take a share of, so the result is -1, unknown, rather
  // than 0%.
  EXPECT_EQ(outline::measure({"글만 있는 글", "또 글만"}).map_share, -1);

  // Nine posts: the oldest is not recent, so its headings are not seen.
  std::vector<std::string> bodies(7, "글만 있는 글");
  bodies.push_back("## 하나\n\n본문");
  bodies.push_back("## 둘\n\n본문");
  // Bodies come newest first and the ninth falls outside the window. That leaves one titled post,
  // short of the two needed; counting all nine would give 1.
  EXPECT_EQ(outline::measure(bodies).headings_per_post, 0);
}

TEST(StyleMeasureOutline, MedianHeadingsAndFrequentSamples) {
  struct Case {
    std::vector<std::string> bodies;
    int per_post;
    std::vector<std::string> samples;
  };
  // Samples run from most to least frequent, ties in order of first appearance, and stop at eight:
  // the last case has ten headings and loses 자 and 차. Its counts of 1, 1 and 8 have the median 1,
  // so one long post does not shift the figure.
  const std::vector<Case> cases = {
      {{"## 가\n\n## 나", "## 나\n\n## 나\n\n## 다", "## 다"}, 2, {"나", "다", "가"}},
      {{"## 가", "## 가\n\n## 나"}, 2, {"가", "나"}},                          // median 1.5 → 2
      {{"## 가\n\n## 나", "## 가\n\n## 나\n\n## 다"}, 2, {"가", "나", "다"}},  // 2.5 → 2
      {{"## 가", "## 나", "## 다\n\n## 라\n\n## 마\n\n## 바\n\n## 사\n\n## 아\n\n## 자\n\n## 차"},
       1,
       {"가", "나", "다", "라", "마", "바", "사", "아"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bodies.front());
    const auto o = outline::measure(c.bodies);
    EXPECT_EQ(o.headings_per_post, c.per_post);
    EXPECT_EQ(o.heading_samples, c.samples);
  }
}

}  // namespace
}  // namespace vl::style::outline_test
