/*
 * Checks how a post's length is steered: the band around a target, the count of characters that
 * matter, and the rewriting of single texts to fit. slots gives the texts of a payload ids,
 * slot_aim and fit_values turn the gap between present and wanted length into figures for a
 * request, and parse_fits and apply_fits bring the answer back into the payload by those ids.
 */
#include "generate/form/length.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vl::generate::form {
namespace {

using nlohmann::json;

TEST(FormLength, ChosenBandAndUsual) {
  struct Case {
    int target;
    int learned;
    bool chosen;
    int usual;
  };
  // A learned length is first held between 600 and 3000, so 400 against a target of 600 and 5000
  // against 3000 do not count as chosen. 0 stays 0 and is never a choice; 1579 is near enough to
  // 1600.
  const Case cases[] = {{1600, 680, true, 680},
                        {1600, 1579, false, 1579},
                        {1600, 0, false, 0},
                        {600, 400, false, 600},
                        {3000, 5000, false, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.learned);
    EXPECT_EQ(chosen(c.target, c.learned), c.chosen);
    EXPECT_EQ(usual(c.learned), c.usual);
  }
  const auto b = band(1600);
  EXPECT_EQ(b.low, 1360);
  EXPECT_EQ(b.high, 1840);
  EXPECT_TRUE(b.holds(1360));
  EXPECT_FALSE(b.holds(1841));
  // Edges are exact: 650 × 1.15 is 747.5, which halves to 748.
  struct Edges {
    int target;
    int low;
    int high;
  };
  // Halves go to the even number: 650 × 0.85 is 552.5 and becomes 552, while 747.5 becomes 748.
  for (const auto& e : {Edges{650, 552, 748}, Edges{50, 42, 58}, Edges{90, 76, 104},
                        Edges{730, 620, 840}, Edges{3000, 2550, 3450}}) {
    SCOPED_TRACE(e.target);
    EXPECT_EQ(band(e.target).low, e.low);
    EXPECT_EQ(band(e.target).high, e.high);
  }

  const auto longer = notes(1600, 680, 8);
  EXPECT_NE(longer.find("1,360~1,840자"), std::string::npos) << longer;
  // The aim for one beat is the target shared over the beats plus two: 1600 / (8 + 2) = 160.
  EXPECT_NE(longer.find("약 160자씩"), std::string::npos) << longer;
  EXPECT_NE(longer.find("약 680자"), std::string::npos) << longer;
  const auto shorter = notes(800, 2000, 8);
  EXPECT_NE(shorter.find("짧다"), std::string::npos);
  EXPECT_NE(shorter.find("문장을 줄인다"), std::string::npos);
  EXPECT_NE(notes(1600, 1579, 8).find("약 1,600자"), std::string::npos);
}

TEST(FormLength, CountLeavesOutPhotosAndMarks) {
  // The heading text counts, its marker, the photo and the hashtags do not.
  EXPECT_EQ(count("## 메뉴\n\n라떼 맛있어요\n\n![아주 긴 사진 설명](1.jpg)\n\n#성수 #카페\n"), 8u);
  // Captions never count, however long.
  EXPECT_EQ(count("글\n\n![" + std::string(300, 'x') + "](1.jpg)\n"), 1u);
}

TEST(FormLength, SlotsAimsAndFits) {
  const json payload = {{"intro", "안녕하세요"},
                        {"store_intro", "가게 소개"},
                        {"beats",
                         {{{"photos", {0, 9, 1.0}}, {"text", "첫 장면"}},
                          {{"photo", 1}, {"text", " "}},
                          "not a beat",
                          {{"photo", 2}, {"text", "셋째"}}}},
                        {"verdict", "좋아요"},
                        {"closing", "끝"}};
  const std::vector<PostPhoto> photos = {
      {"a.jpg", "", "", "창가"}, {"b.jpg", "", "", ""}, {"c.jpg", "", "", "라떼"}};
  // Photo 9 is out of range and dropped, 1.0 is read as 1, and a photo without a caption shows its
  // file name. The blank beat and the string get no slot, yet ids keep the payload's own index, so
  // the last beat is beat:3.
  const auto s = slots(payload, photos);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].id, "intro");
  EXPECT_EQ(s[1].id, "beat:0");
  EXPECT_EQ(s[1].captions, "창가 / b.jpg");
  EXPECT_EQ(s[2].id, "beat:3");
  EXPECT_EQ(s[3].captions, "(맺는 문단 — 사진 없음)");

  // 100 characters of a 900-character post aimed at 1,600 (plus 5 %): 186.7, so 190.
  EXPECT_EQ(slot_aim(std::string(100, 'x'), 900, 1600), 190);
  // The share of so short a text rounds to 0, so the floor of 10 applies.
  EXPECT_EQ(slot_aim("x", 5000, 1600), 10);
  const auto values = fit_values(s, 900, band(1600), " ", "", {});
  EXPECT_EQ(values.at("direction"), "늘린다");
  EXPECT_EQ(values.at("ratio"), "1.8");
  EXPECT_EQ(values.at("facts"), "(없음)");
  EXPECT_EQ(fit_values(s, 1900, band(1600), "", "", {}).at("direction"), "줄인다");

  // beat:7 of a post with four entries, an empty text and a blank piece change nothing.
  const auto fixes = parse_fits(
      R"({"texts":[{"id":"beat:7","text":"x"},{"id":"beat:1","text":"y"},{"id":"intro","text":" "},)"
      R"({"id":"beat:3","text":" 새 셋째 "},{"id":"verdict","text":"새 총평"},{"id":5,"text":"z"}]})");
  // The blank text and the numeric id are dropped here; beat:7 and beat:1 pass and are turned down
  // only by apply_fits, which knows the payload.
  EXPECT_EQ(fixes.size(), 4u);
  json copy = payload;
  EXPECT_EQ(apply_fits(copy, fixes), 2);
  EXPECT_EQ(copy["beats"][3]["text"], "새 셋째");
  EXPECT_EQ(copy["verdict"], "새 총평");
  EXPECT_EQ(copy["beats"][1]["text"], " ");
  EXPECT_EQ(payload["verdict"], "좋아요");
  EXPECT_TRUE(parse_fits("[1]").empty());
}

}  // namespace
}  // namespace vl::generate::form
