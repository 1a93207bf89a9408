/*
 * Checks the paragraphs that tell the writing model about a blog: its voice, its headings and
 * example posts. The style profile is optional, and each paragraph has its own wording for when it
 * is absent or too thin. Blank strings in the input count as not given.
 */
#include "generate/writer/notes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::generate::writer {
namespace {

// The blank entry among the endings is deliberate, as it must not show up between the separators.
style::StyleProfile learned_voice() {
  style::StyleProfile s;
  s.post_count = 12;
  s.speech_level = "해요체";
  s.endings = {"~했어요", " ", "~더라고요"};
  s.emojis = {"😊"};
  s.hashtag_examples = {"#망원동", "#파스타"};
  return s;
}

TEST(WriteNotes, StyleParagraph) {
  EXPECT_EQ(style_notes(std::nullopt, " "),
            "(배운 문체 없음 — 담백한 해요체로, 감탄사와 상투구 없이 쓴다)");
  // The topic line is still written for a thin profile, with the double space in it collapsed to
  // one.
  auto thin = learned_voice();
  thin.post_count = 2;  // too few posts to be usable
  EXPECT_EQ(style_notes(thin, "망원동  파스타집"),
            "(배운 문체 없음 — 담백한 해요체로, 감탄사와 상투구 없이 쓴다)\n"
            "- 이 블로그가 다루는 것: 망원동 파스타집");
  EXPECT_EQ(style_notes(learned_voice(), "망원동 파스타집"),
            "- 이 블로그가 다루는 것: 망원동 파스타집\n"
            "- 어체: 해요체\n"
            "- 자주 쓰는 어미: ~했어요 · ~더라고요\n"
            "- 쓰는 이모지 (이 목록 밖은 쓰지 않는다): 😊\n"
            "- 해시태그 예: #망원동 · #파스타");
}

TEST(WriteNotes, SkeletonParagraphInItsThreeCases) {
  const std::string flow =
      "소제목이 없는 문단은 첫 줄에서 어떤 장면인지 밝힌다.\n"
      "문단마다 새로 시작하지 말고, 진행 순서대로 앞 문단을 이어받는다.";
  auto none = learned_voice();
  // Zero is a measurement and differs from the field's unset default: zero forbids headings, while
  // unset says that the structure has not been measured yet.
  none.layout.map_share = 0;      // structure read, no headings found
  auto unread = learned_voice();  // structure never read
  auto measured = learned_voice();
  measured.layout.map_share = 50;
  measured.layout.headings_per_post = 4;
  measured.layout.heading_samples = {"메뉴", "분위기"};
  measured.layout.closing_heading = "총평";

  struct Case {
    const char* name;
    std::optional<style::StyleProfile> style;
    std::vector<std::string> headings;  // the owner's, for this post
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // The owner's headings change the rule for a blog without any: the beats they name keep theirs
  // and the others stay empty. The blank heading in the first case counts as no heading.
  const std::vector<Case> cases = {
      {"no headings",
       none,
       {" "},
       {"소제목을 쓰지 않는다", "모든 비트의 `heading` 은 빈 문자열"},
       {"재지 못했다", "주인이 정한"}},
      {"no headings but the owner's",
       none,
       {"메뉴", "분위기"},
       {"소제목을 쓰지 않는다", "주인이 정한 소제목은 정한 순서 그대로",
        "다른 비트의 `heading` 은 빈 문자열"},
       {"모든 비트의"}},
      {"never read", unread, {}, {"아직 재지 못했다"}, {"빈 문자열"}},
      {"no style", std::nullopt, {}, {"아직 재지 못했다"}, {}},
      {"measured",
       measured,
       {},
       {"약 4개", "메뉴 · 분위기", "\"총평\" 소제목으로 맺는다", "`heading` 에도 이 소제목을"},
       {"재지 못했다"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto notes = outline_notes(c.style, c.headings);
    // The advice on the flow between paragraphs closes the text in all five cases, whatever was
    // learned.
    EXPECT_TRUE(notes.ends_with(flow)) << notes;
    for (const auto& h : c.has) EXPECT_NE(notes.find(h), std::string::npos) << h;
    for (const auto& h : c.lacks) EXPECT_EQ(notes.find(h), std::string::npos) << h;
  }
}

TEST(WriteNotes, ExamplesArePickedByThePostsTerms) {
  contract::PlaceSnapshot place;
  place.place_name = "바다 식당";
  place.category = "한식";
  for (int i = 0; i < 8; ++i) place.menus.push_back({"메뉴" + std::to_string(i), ""});
  place.menus[1].name = " ";
  // The keyword is taken whole and then word by word, without the single letter "a". The blank
  // menu is skipped, and the list ends at 메뉴5 though two more follow.
  EXPECT_EQ(example_terms(place, "망원 칼국수 a"),
            (std::vector<std::string>{"한식", "망원 칼국수 a", "망원", "칼국수", "바다 식당",
                                      "메뉴0", "메뉴2", "메뉴3", "메뉴4", "메뉴5"}));
  EXPECT_EQ(example_terms(std::nullopt, "  "), std::vector<std::string>{});

  EXPECT_EQ(style_examples({}, {"칼국수"}), "(예시 없음)");
  // The second sample shares the term 칼국수, so it must come out first. Its last field is the post's
  // ending, printed after the mark for the omitted middle, and a sample without one gets no such
  // mark.
  const std::vector<style::StyleSample> samples = {
      {"카페 나들이", "커피 이야기", {"#카페"}, "", ""},
      {"칼국수 한 그릇", "국물이 진했어요", {"#칼국수", "#망원"}, "", "다음에 또 올게요"},
  };
  EXPECT_EQ(style_examples(samples, {"칼국수"}),
            "── 예시 1 ──\n제목: 칼국수 한 그릇\n국물이 진했어요\n\n(… 중략 …)\n\n다음에 또 "
            "올게요\n#칼국수 #망원\n\n"
            "── 예시 2 ──\n제목: 카페 나들이\n커피 이야기\n#카페");
}

}  // namespace
}  // namespace vl::generate::writer
