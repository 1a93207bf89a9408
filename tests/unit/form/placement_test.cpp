/*
 * Checks how photos are shared out over a post. beat_plan sets how many beats and photos to ask
 * for, beat_photos reads the numbers a beat names, and sections_from groups beats into sections,
 * whose headings align_headings matches to the owner's. place_leftovers then seats photos not yet
 * used in the head or tail of a section, recording them in the used list, and spread works on
 * finished blocks, breaking long runs of photos with text.
 */
#include "generate/form/placement.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vl::generate::form {
namespace {

using nlohmann::json;

TEST(FormPlacement, BeatPlanFollowsTheBlogsUsualPhotoCount) {
  struct Case {
    int photos;
    double learned;
    int target;
    // In these rows max_run is one more than per_beat, held between 3 and 5, and chars is the
    // target divided by the beats plus two, rounded down: 3000 / 15 = 200 and 100 / 6 = 16. A
    // negative target gives 0.
    int beats, per_beat, max_run, chars;
    bool crowded;
  };
  // With a usual 19 photos, 19 / 1.5 = 12.7 makes 13 beats. 26 photos then need 2 a beat, and 40
  // need 3.1, taken up to 4. The beats do not grow with the extra photos; that is what crowded
  // reports.
  const Case cases[] = {
      {26, 19, 3000, 13, 2, 3, 200, true},
      {40, 19, 3000, 13, 4, 5, 200, true},
      {10, 0, 1800, 7, 2, 3, 200, false},
      // Fewer photos than usual: the usual beats.
      {10, 19, 1800, 7, 2, 3, 200, false},
      {1, 0, 300, 1, 1, 3, 100, false},
      {0, 0, 300, 1, 1, 3, 100, false},
      // 3 / 1.5 = 2 learned beats; 20 photos would need 10 a beat, the ceiling holds it to 5.
      {20, 3, 100, 4, 5, 5, 16, true},
      // 3.75 / 1.5 = 2.5 rounds to 2 (halves to even).
      {5, 3.75, 0, 2, 3, 4, 0, true},
      {5, 0, -50, 4, 2, 3, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.photos) + " / " + std::to_string(c.learned));
    const BeatPlan p = beat_plan(c.photos, c.learned, c.target);
    EXPECT_EQ(p.beats, c.beats);
    EXPECT_EQ(p.photos_per_beat, c.per_beat);
    EXPECT_EQ(p.max_run, c.max_run);
    EXPECT_EQ(p.chars_per_beat, c.chars);
    EXPECT_EQ(p.crowded(), c.crowded);
  }
}

TEST(FormPlacement, BeatPhotosTakesValidFreshNumbersUpToTheCap) {
  struct Case {
    const char* beat;
    int count, cap;
    std::vector<int> want;
  };
  // Numbers keep the order given; repeats, values out of range and wrong types are skipped without
  // using up the cap. Whole floats and numeric strings count, true does not. photo is read when
  // photos is missing or is no list. The 20-digit number is parsed as a floating-point value, far
  // outside int, and has to be skipped before any conversion.
  const Case cases[] = {
      {R"({"photos": [0, 0, 9, "x", 1]})", 3, 3, {0, 1}},
      {R"({"photos": [4, 3, 2, 1, 0]})", 5, 3, {4, 3, 2}},
      {R"({"photo": 2})", 3, 3, {2}},
      {R"({"photo": "1"})", 3, 3, {1}},
      {R"({"photos": 2, "photo": 1})", 3, 3, {1}},
      {R"({"text": "no photo"})", 3, 3, {}},
      {R"({"photos": [1.0, true, null, [0], -1, " 2 "]})", 3, 3, {1, 2}},
      {R"({"photos": [99999999999999999999, 0]})", 3, 3, {0}},
      {R"([0, 1])", 3, 3, {}},
      {R"({"photos": [0, 1]})", 3, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beat);
    EXPECT_EQ(beat_photos(json::parse(c.beat), c.count, c.cap), c.want);
  }
}

// Leaves the group of each photo empty; rows that need one spell the photo out in full.
std::vector<SectionPhoto> placed_photos(std::vector<std::pair<std::string, std::string>> items) {
  std::vector<SectionPhoto> out;
  for (auto& [file, category] : items) out.push_back({file, category});
  return out;
}

std::vector<std::string> placed_files(const std::vector<SectionPhoto>& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) out.push_back(p.file);
  return out;
}

TEST(FormPlacement, SectionsKeepEveryTextOfBeatsWithoutFreshPhotos) {
  const auto photos = placed_photos({{"a.jpg", ""}, {"b.jpg", ""}, {"c.jpg", ""}});
  const json beats = json::parse(R"([
    {"text": "first beat points at nothing new", "photos": [5]},
    {"text": " one ", "photos": [0, 1], "heading": "  Hall  view ", "price": "1  000"},
    {"text": "two", "photos": [1]},
    {"text": "menu", "heading": "메뉴 소개"},
    "not a beat",
    {"text": "", "photos": [0]},
    {"text": "three", "photos": [2]}
  ])");
  // Beat "two" names only photo 1, already used, so its text joins the section before it. The menu
  // beat has no photo either, but its heading holds the owner's 메뉴, so it opens a section of its
  // own. The last argument caps the photos of a beat.
  const Sectioned got = sections_from(beats, photos, {"메뉴"}, 3);
  ASSERT_EQ(got.sections.size(), 3u);
  EXPECT_EQ(got.sections[0].heading, "Hall view");
  EXPECT_EQ(got.sections[0].price, "1 000");
  EXPECT_EQ(placed_files(got.sections[0].photos), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(got.sections[0].texts, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(got.sections[1].heading, "메뉴 소개");
  EXPECT_TRUE(got.sections[1].photos.empty());
  EXPECT_EQ(got.sections[2].texts, (std::vector<std::string>{"three"}));
  EXPECT_EQ(got.used, (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  // An object in place of the list of beats gives no sections and does not throw.
  EXPECT_TRUE(sections_from(json::object(), photos, {}, 3).sections.empty());
}

Section owner_section(std::string heading, std::string text) {
  Section s;
  s.heading = std::move(heading);
  // The same price on each section shows where one is dropped along with its heading.
  s.price = "9,000원";
  s.texts.push_back(std::move(text));
  return s;
}

TEST(FormPlacement, AlignHeadingsTakesTheOwnersWordingAndOrder) {
  const std::vector<Section> model = {owner_section("B 추천", "1"), owner_section("맛있는 A", "2"),
                                      owner_section("A", "3"), owner_section("지어낸 제목", "4")};
  // B 추천 and 맛있는 A take the owner's shorter wording. The second A and the invented heading lose
  // theirs and stay behind the section they followed, so the owner's order A, B moves texts 2, 3
  // and 4 ahead of 1.
  const auto got = align_headings(model, {" A ", "B"});
  ASSERT_EQ(got.size(), 4u);
  std::vector<std::string> heads, texts;
  for (const auto& s : got) {
    heads.push_back(s.heading);
    texts.push_back(s.texts[0]);
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"A", "", "", "B"}));
  EXPECT_EQ(texts, (std::vector<std::string>{"2", "3", "4", "1"}));
  // A section without a heading may not keep a price line.
  EXPECT_EQ(got[1].price, "");

  // A heading the model never used is not made up; sections before any owner heading lead.
  const auto missing =
      align_headings({owner_section("서론", "0"), owner_section("A", "1")}, {"A", "C"});
  ASSERT_EQ(missing.size(), 2u);
  EXPECT_EQ(missing[0].heading, "");
  EXPECT_EQ(missing[1].heading, "A");
  EXPECT_EQ(align_headings(model, {}), model);
}

// Without a text, the section's own photos and its tail form one run, which leaves less room for
// leftovers.
Section beat_section(std::vector<std::string> files, bool text) {
  Section s;
  for (auto& f : files) s.photos.push_back({f, ""});
  if (text) s.texts.push_back("text");
  return s;
}

TEST(FormPlacement, LeftoversSitNextToTheirGroupOrNeighbours) {
  struct Case {
    const char* name;
    std::vector<Section> sections;
    std::vector<SectionPhoto> photos;
    std::vector<std::string> used;
    std::vector<std::vector<std::string>> heads, tails;
    std::vector<std::string> orphans, used_after;
  };
  // The limit is 3 photos in a run. In the full-neighbour row x, y and z fill the first tail, so w
  // goes to the head of the next section. In the orphan row there is no text after a, so b and c
  // complete the run and d is left over. In the exterior row out has no earlier photo and goes to
  // the head, and in2 follows it there.
  const Case cases[] = {
      {"beyond the cap: after the beat's text",
       {beat_section({"p0", "p1", "p2"}, true)},
       placed_photos({{"p0", ""}, {"p1", ""}, {"p2", ""}, {"p3", ""}, {"p4", ""}}),
       {"p0", "p1", "p2"},
       {{}},
       {{"p3", "p4"}},
       {},
       {"p0", "p1", "p2", "p3", "p4"}},
      {"same group beats the nearer neighbour",
       {beat_section({"in1"}, true), beat_section({"food"}, true)},
       {{"in1", "inside", "창가"}, {"food", "subject", ""}, {"in2", "inside", "창가"}},
       {"in1", "food"},
       {{}, {}},
       {{"in2"}, {}},
       {},
       {"in1", "food", "in2"}},
      // A category is not a group: two interior shots of different things sit by neighbours.
      {"same category without a group: nearest neighbour",
       {beat_section({"in1"}, true), beat_section({"food"}, true)},
       placed_photos({{"in1", "inside"}, {"food", "subject"}, {"in2", "inside"}}),
       {"in1", "food"},
       {{}, {}},
       {{}, {"in2"}},
       {},
       {"in1", "food", "in2"}},
      {"earlier neighbours full: before the next section with room",
       {beat_section({"a", "b", "c"}, true), beat_section({"e"}, true)},
       placed_photos({{"a", ""},
                      {"b", ""},
                      {"c", ""},
                      {"x", ""},
                      {"y", ""},
                      {"z", ""},
                      {"w", ""},
                      {"e", ""}}),
       {"a", "b", "c", "e"},
       {{}, {"w"}},
       {{"x", "y", "z"}, {}},
       {},
       {"a", "b", "c", "e", "x", "y", "z", "w"}},
      {"nowhere to sit: an orphan",
       {beat_section({"a"}, false)},
       placed_photos({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}),
       {"a"},
       {{}},
       {{"b", "c"}},
       {"d"},
       {"a", "b", "c", "d"}},
      {"exterior before the heading pulls the next photo into the head",
       {beat_section({"in"}, true)},
       placed_photos({{"out", ""}, {"in2", ""}, {"in", ""}}),
       {"in"},
       {{"out", "in2"}},
       {{}},
       {},
       {"in", "out", "in2"}},
      {"no sections: all orphans",
       {},
       placed_photos({{"a", ""}, {"b", ""}}),
       {"a"},
       {},
       {},
       {"b"},
       {"a", "b"}},
  };
  // Taken by value, since place_leftovers changes both the sections and the used list it is given.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const auto orphans = place_leftovers(c.sections, c.photos, c.used, 3);
    EXPECT_EQ(placed_files(orphans), c.orphans);
    // Orphans are entered as used too, so a photo handed back is not seated again later.
    EXPECT_EQ(c.used, c.used_after);
    // Has to stop the test on a mismatch, as the loop indexes heads and tails by section.
    ASSERT_EQ(c.sections.size(), c.heads.size());
    for (std::size_t i = 0; i < c.sections.size(); ++i) {
      EXPECT_EQ(placed_files(c.sections[i].head), c.heads[i]) << i;
      EXPECT_EQ(placed_files(c.sections[i].tail), c.tails[i]) << i;
    }
  }
}

TEST(FormPlacement, LeftoverWithFullNeighboursBecomesAnOrphan) {
  std::vector<Section> sections = {beat_section({"a", "b", "c"}, false)};
  std::vector<std::string> used = {"a", "b", "c"};
  // Without text the tail runs on from the three own photos: no room after, and no later photo.
  const auto orphans = place_leftovers(
      sections, placed_photos({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}), used, 3);
  EXPECT_EQ(placed_files(orphans), (std::vector<std::string>{"d"}));
}

std::string image_block(const std::string& name) {
  return "![" + name + "](" + name + ".jpg)";
}

TEST(FormPlacement, SpreadBreaksLongRunsWithoutCrossingWalls) {
  const std::string p1 = image_block("1"), p2 = image_block("2"), p3 = image_block("3"),
                    p4 = image_block("4"), p5 = image_block("5"), p6 = image_block("6"),
                    p7 = image_block("7");
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    int max_run;
    std::vector<std::string> want;
  };
  // Photos keep their order among themselves, and so do texts. The first row moves A behind the
  // third photo. Seven photos with one text cannot meet a limit of 3, so they split 4 and 3.
  // Between ## 제목 and --- there is no text to use, so four photos stay together although A and B
  // lie outside. Blocks that only look like images serve as text between photos.
  const Case cases[] = {
      {"four photos before two texts", {p1, p2, p3, p4, "A", "B"}, 3, {p1, p2, p3, "A", p4, "B"}},
      {"seven photos before the only text",
       {p1, p2, p3, p4, p5, p6, p7, "A"},
       3,
       {p1, p2, p3, p4, "A", p5, p6, p7}},
      {"walls hold photos in",
       {"A", p1, p2, "## 제목", p3, p4, p5, p6, "---", "B"},
       3,
       {"A", p1, p2, "## 제목", p3, p4, p5, p6, "---", "B"}},
      {"a price line is a wall",
       {p1, p2, "### 10,000원", p3, p4, "A", "B", p5},
       1,
       {p1, p2, "### 10,000원", p3, "A", p4, "B", p5}},
      {"runs within the limit stay", {p1, "A", p2, p3, "B"}, 2, {p1, "A", p2, p3, "B"}},
      {"photos after the last text pulled back",
       {"A", "B", p1, p2, p3, p4},
       2,
       {"A", p1, p2, "B", p3, p4}},
      {"a path is no image of this post",
       {p1, p2, "![x](../a.jpg)", "B", p3},
       1,
       {p1, "![x](../a.jpg)", p2, "B", p3}},
      {"an image line with text after it is text",
       {p1, p2, "![x](a.jpg) tail", "B", p3},
       1,
       {p1, "![x](a.jpg) tail", p2, "B", p3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = spread(c.blocks, c.max_run);
    EXPECT_EQ(got, c.want);
  }
  // The heading ends a run: p3 to p5 make 3, and p6 behind it starts anew where it would otherwise
  // make 4.
  EXPECT_EQ(longest_run({p1, p2, "A", p3, p4, p5, "## h", p6}), 3u);
  EXPECT_TRUE(is_image("  ![a b](x.jpg) "));
  // Two image lines in one block are not an image block, in line with classify, which calls such a
  // block text.
  EXPECT_FALSE(is_image("![a](x.jpg)\n![b](y.jpg)"));
}

}  // namespace
}  // namespace vl::generate::form
