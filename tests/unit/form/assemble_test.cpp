/*
 * Tests how the model's JSON answer, the photo list and a layout become the markdown body of a
 * post. The early tests compare whole bodies for hand-written answers, and the middle ones cover
 * what is stripped from model text, photo names and the hashtag line. The last test generates
 * random answers, passes the assembled body through the booking link and the sponsorship notice,
 * and checks rules that must hold for every result. Across them one rule recurs: each photo whose
 * name the body can carry appears exactly once, whatever the answer says.
 */
#include "generate/form/assemble.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "generate/form/dialect.hpp"
#include "generate/form/marks.hpp"
#include "generate/form/sponsor.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"

namespace vl::generate::form {
namespace {

using nlohmann::json;

// The caption is built from the file name, so the expected bodies can show which photo's caption
// became the image text.
std::vector<PostPhoto> photos_named(const std::vector<std::string>& files) {
  std::vector<PostPhoto> out;
  for (const auto& f : files) out.push_back({f, "subject", "", f + " 사진"});
  return out;
}

// Counts only blocks that read as an image on their own. A photo line stuck inside a paragraph is
// not counted and shows up as missing.
std::map<std::string, int> image_counts(const std::string& markdown) {
  std::map<std::string, int> out;
  for (const auto& block : split_blocks(markdown)) {
    if (const auto img = read_image(block)) ++out[img->file];
  }
  return out;
}

// The second beat repeats the heading of the first, so it is written once. The marker in the intro
// goes together with its extra blank, the verdict loses its label because the closing heading
// already says it, and the title is not part of the body.
TEST(FormAssemble, BuildsTheBodyInItsBlockOrder) {
  const json payload = {{"title", "제목"},
                        {"intro", "안녕하세요 [사진] 오늘은 성수동이에요"},
                        {"beats",
                         {{{"photos", {0}},
                           {"heading", "창가 자리"},
                           {"price", "6,500원"},
                           {"text", "창가가 밝아요"}},
                          {{"photo", 1}, {"heading", "창가 자리"}, {"text", "두 번째 이야기"}}}},
                        {"verdict", "총평 : 다시 올게요"},
                        {"closing", "감사합니다"},
                        {"hashtags", {"성수", "#카페"}}};
  AssembleLayout layout;
  // Zero turns line wrapping off, so the expected text can be compared as it was written.
  layout.wrap_at = 0;
  layout.closing_heading = "총평";
  const auto out = assemble(payload, photos_named({"a.jpg", "b.jpg"}), layout);
  EXPECT_EQ(out.markdown,
            "안녕하세요 오늘은 성수동이에요\n\n"
            "## 창가 자리\n\n### 6,500원\n\n![a.jpg 사진](a.jpg)\n\n창가가 밝아요\n\n"
            "![b.jpg 사진](b.jpg)\n\n두 번째 이야기\n\n"
            "## 총평\n\n다시 올게요\n\n감사합니다\n\n---\n\n#성수 #카페\n");
  EXPECT_EQ(out.used, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// Every block in its place: info block, store intro, intro, a section with heading, price and two
// photos, the photos no beat named, the verdict under the closing heading when there is one, the
// closing, the divider and the hashtags.
TEST(FormAssemble, EveryBlockWithAndWithoutAClosingHeading) {
  // The beat names photos 0, 2, 2 and 9 of four: a.jpg and c.jpg are placed, the repeat and the
  // number out of range are ignored. b.jpg and d.jpg are left over and follow the last beat.
  const json payload = {{"title", "제목"},
                        {"info_block", "📍 바다 식당"},
                        {"store_intro", "망원동 골목 식당이에요"},
                        {"intro", "오늘은 칼국수예요"},
                        {"beats",
                         {{{"photos", {0, 2, 2, 9}},
                           {"heading", "칼국수"},
                           {"price", "9,000원"},
                           {"text", "국물이 진했어요"}}}},
                        {"verdict", "총평: 또 갈게요"},
                        {"closing", "감사합니다"},
                        {"hashtags", {"망원", "칼국수"}}};
  std::vector<PostPhoto> photos = {{"a.jpg", "food", "", "면"},
                                   {"b.jpg", "interior", "", "가게 안"},
                                   {"c.jpg", "food", "", "국물"},
                                   {"d.jpg", "outside", "", "간판"}};
  AssembleLayout layout;
  layout.wrap_at = 0;
  const std::string head =
      "📍 바다 식당\n\n망원동 골목 식당이에요\n\n오늘은 칼국수예요\n\n"
      "## 칼국수\n\n### 9,000원\n\n![면](a.jpg)\n\n![국물](c.jpg)\n\n국물이 진했어요\n\n"
      "![가게 안](b.jpg)\n\n![간판](d.jpg)\n\n";
  const std::string tail = "감사합니다\n\n---\n\n#망원 #칼국수\n";
  const auto plain = assemble(payload, photos, layout);
  // Without a learnt closing heading the verdict stays as written.
  EXPECT_EQ(plain.markdown, head + "총평: 또 갈게요\n\n" + tail);
  // The order is that of placement in the body, not that of the photo list.
  EXPECT_EQ(plain.used, (std::vector<std::string>{"a.jpg", "c.jpg", "b.jpg", "d.jpg"}));

  layout.closing_heading = "총평";
  const auto closed = assemble(payload, photos, layout);
  EXPECT_EQ(closed.markdown, head + "## 총평\n\n또 갈게요\n\n" + tail);
  EXPECT_EQ(closed.used, plain.used);
}

TEST(FormAssemble, EveryPhotoOnceWhateverTheBeatsSay) {
  // Photo 7 of five does not exist, photo 2 is named twice, and the model wrote a photo line and
  // a divider into its text.
  const json payload = {
      {"intro", "처음\n---\n![남의 사진](../x/a.jpg)\n![c](c.jpg)"},
      {"beats", {{{"photos", {7, 2}}, {"text", "하나"}}, {{"photo", 2}, {"text", "둘"}}}},
      {"hashtags", "not a list"}};
  const auto photos = photos_named({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
  const auto out = assemble(payload, photos, {});
  // c.jpg would count more than once if the model's own photo line survived or the second beat
  // placed it again.
  EXPECT_EQ(image_counts(out.markdown),
            (std::map<std::string, int>{
                {"a.jpg", 1}, {"b.jpg", 1}, {"c.jpg", 1}, {"d.jpg", 1}, {"e.jpg", 1}}));
  EXPECT_EQ(out.used.size(), 5u);
  EXPECT_EQ(out.markdown.find("../"), std::string::npos);
  const auto blocks = split_blocks(out.markdown);
  // The model's divider in the intro is gone, so the one left is the divider placed after the
  // photos. It ends the body because hashtags that are not a list give no line.
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), "---"), 1);
  EXPECT_EQ(blocks.back(), "---");

  // Without photos: no divider; an answer that is not an object gives an empty body.
  EXPECT_EQ(assemble(json{{"intro", "글만"}, {"hashtags", {"a"}}}, {}, {}).markdown,
            "글만\n\n#a\n");
  EXPECT_EQ(assemble(json::array(), {}, {}).markdown, "");
}

// Headings, links and web addresses are made by code alone: the model's own go, their words
// stay where a link had some.
TEST(FormAssemble, ModelTextKeepsOutOfTheForm) {
  // Rows have no photos and no hashtags, so the result is the cleaned intro alone plus the final
  // newline. Two marks or more followed by a blank or nothing make a heading line, which is
  // dropped whole; a single mark stays. A reference definition loses its brackets, so the photo
  // reference pointing at it stays plain text.
  struct Case {
    const char* name;
    std::string intro;
    std::string want;
  };
  const Case cases[] = {
      {"heading lines", "처음\n## 메뉴\n### 9,000원\n#### 작은 제목\n##\n#망원 태그\n끝",
       "처음\n#망원 태그\n\n끝\n"},
      {"a single mark is no heading", "# 위치\n망원로 1", "# 위치\n망원로 1\n"},
      {"a link keeps its words", "예약은 [여기](https://x.kr/b)에서 해요",
       "예약은 여기에서 해요\n"},
      {"an inline photo goes", "맛있어요 ![남의 사진](x.jpg) 정말", "맛있어요 정말\n"},
      {"bare addresses", "주소 https://x.kr/a?b=1 와 www.x.kr 참고, HTTP://Y.KR",
       "주소 와 참고,\n"},
      {"letters before www make a word", "소리 awww.kr", "소리 awww.kr\n"},
      {"a line of an address alone", "앞\nhttps://x.kr\n뒤", "앞\n뒤\n"},
      {"the booking mark stays", "예약하세요\n[예약 링크]", "예약하세요\n[예약 링크]\n"},
      {"a photo by reference", "맛있어요 ![남의][r] 정말\n\n[r]: x.jpg",
       "맛있어요 ![남의][r] 정말\n\nr: x.jpg\n"},
      {"an autolink", "문의 <mailto:a@b.kr>", "문의 mailto:a@b.kr\n"},
  };
  AssembleLayout layout;
  layout.wrap_at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assemble(json{{"intro", c.intro}}, {}, layout).markdown, c.want);
  }
  // Beats, the verdict and the closing are the model's texts too.
  const json payload = {{"beats", {{{"photo", 0}, {"text", "## 소제목\n국물 https://x.kr"}}}},
                        {"verdict", "[총평](https://x.kr)"},
                        {"closing", "www.x.kr"}};
  // The verdict keeps the link's words, while the closing was only an address and leaves no empty
  // block behind.
  EXPECT_EQ(assemble(payload, photos_named({"a.jpg"}), layout).markdown,
            "![a.jpg 사진](a.jpg)\n\n국물\n\n총평\n\n---\n");
  // A reference and its definition in two texts meet only in the body.
  const auto apart =
      assemble(json{{"intro", "맛있어요 ![남의][r]"}, {"closing", "[r]:\n x.jpg"}}, {}, layout);
  // Neither text is an image by itself, so the check has to read the finished body.
  EXPECT_TRUE(images_in(apart.markdown).empty()) << apart.markdown;
}

// A stored name may hold ".." inside it; a name the body cannot carry is logged, not counted.
TEST(FormAssemble, EveryPhotoNameThatIsNoPathStands) {
  std::vector<std::string> lines;
  // The sink writes into a local vector, so it has to be taken off again before the test ends.
  log::set_sink([&](std::string_view line) { lines.emplace_back(line); });
  const auto out = assemble(json{{"intro", "글"}}, photos_named({"a..b.jpg", "c(1).jpg"}), {});
  log::set_sink(nullptr);
  EXPECT_EQ(image_counts(out.markdown), (std::map<std::string, int>{{"a..b.jpg", 1}}));
  // The photo that was left out is missing from used as well, so used matches what the body really
  // shows.
  EXPECT_EQ(out.used, std::vector<std::string>{"a..b.jpg"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("사진을 글에 넣지 못했다"), std::string::npos);
  EXPECT_NE(lines[0].find("c(1).jpg"), std::string::npos);
}

// Marks and inner blanks are removed before tags are compared, and the first spelling is kept, so
// Cafe, CAFE and ##cafe give #Cafe. Values that are not text are skipped, and the line stops at
// ten tags.
TEST(FormAssemble, HashtagLine) {
  struct Case {
    const char* name;
    json tags;
    std::string want;
  };
  const Case cases[] = {
      {"one tag three ways and a number", {"#성수카페", "성수 카페", "성수카페", 12}, "#성수카페"},
      {"case-insensitive repeats", {"Cafe", "CAFE", "##cafe"}, "#Cafe"},
      {"twelve cut to ten",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"},
       "#a #b #c #d #e #f #g #h #i #j"},
      {"empties dropped", {"#", " ", ""}, ""},
      {"not a list", "성수", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hashtag_line(c.tags), c.want);
  }
}

// A line that starts with a marker goes whole, with any words after it. A marker inside a line
// goes alone, and the blanks around it become one. [사진1], with no space before the number, is not
// a marker and stays.
TEST(FormAssemble, DropMarks) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"marker lines go", "앞\n[사진] 창가\n[사진 3장]\n[지도]\n[링크] x\n[동영상]\n(… 중략 …)\n뒤",
       "앞\n뒤"},
      {"inline markers go with their blanks", "맛있어요 [사진]\t[지도] 정말", "맛있어요 정말"},
      {"headings and dividers stay", "## 메뉴\n---\n[사진1]", "## 메뉴\n---\n[사진1]"},
      {"blank runs shrink", "a\n\n\n\n[사진]\n\nb", "a\n\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drop_marks(c.in), c.want);
  }
}

// Generated answers, photo lists and layouts through placement, shape, the booking link and the
// sponsorship notice together: the body keeps its one form, one divider stands before the
// hashtags exactly when a photo was placed, the notice leads, and no photo target is a path.
TEST(FormAssemble, PropertyOverGeneratedPosts) {
  // The pieces are chosen to break the form when joined: dividers, a photo with a path, headings,
  // wide blanks and foreign line ends.
  const std::vector<std::string> pieces = {
      "안녕하세요", "성수동", " ",         " ",
      "\n",         "\n\n",   "---",       "![x](a/b.jpg)",
      "[사진]",     "#태그",  "## 소제목", "[예약 링크]",
      "6,500원",    "총평",   ":",         "가나다라마바사아자차카타파하",
      "\t",         "**",     "[협찬] ",   "---\n",
      " --- ",      "\u3000", "\r\n"};
  const std::vector<std::string> categories = {"outside", "inside", "subject", "other", ""};
  const std::vector<std::string> groups = {"", "", "창가", "파스타"};
  // One or more blocks of non-empty lines, exactly one empty line between blocks, and a single
  // newline at the end.
  const text::Regex form(R"(^[^\n]+(?:\n[^\n]+)*(?:\n\n[^\n]+(?:\n[^\n]+)*)*\n$)");
  // The fixed seed repeats the same rounds on the same standard library, so a failing round number
  // can be run again.
  std::mt19937 rng(20261216);
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Joins zero to max_pieces pieces, so the text may be empty.
  auto words = [&](int max_pieces) {
    std::string s;
    for (int n = below(max_pieces + 1); n > 0; --n) s += pieces[below(int(pieces.size()))];
    return s;
  };

  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    std::vector<PostPhoto> photos;
    const int count = below(21);
    for (int i = 0; i < count; ++i) {
      // A braced list is evaluated left to right, which keeps the order of the random draws fixed.
      // The index makes each file name unique, which the count of seen names at the end relies on.
      photos.push_back(
          {"IMG_" + std::to_string(i) + ".jpg", categories[below(5)], groups[below(4)], words(3)});
    }
    json beats = json::array();
    for (int b = below(11); b > 0; --b) {
      json beat = {{"text", words(8)}};
      json numbers = json::array();
      for (int k = below(4); k > 0; --k) {
        // Photo numbers come as text, as fractions or as whole numbers. Whole ones run from -2 to
        // 22 while there are at most 20 photos, so both ends go out of range.
        const int pick = below(4);
        if (pick == 0)
          numbers.push_back(std::to_string(below(25)));
        else if (pick == 1)
          numbers.push_back(below(25) - 2 + 0.5);
        else
          numbers.push_back(below(25) - 2);
      }
      // Either key may hold a list here, and the list may be empty.
      beat[below(2) == 0 ? "photos" : "photo"] = numbers;
      // The fixed heading makes repeats across beats likely.
      if (below(2) == 0) beat["heading"] = below(2) == 0 ? "메뉴" : words(2);
      if (below(3) == 0) beat["price"] = words(2);
      beats.push_back(beat);
    }
    json tags = json::array();
    for (int t = below(14); t > 0; --t) tags.push_back(words(2));
    // The greeting gives every round some text, since the form above does not match an empty body.
    const json payload = {{"intro", "안녕하세요 " + words(10)},
                          {"info_block", words(4)},
                          {"beats", beats},
                          {"verdict", words(6)},
                          {"closing", words(6)},
                          {"hashtags", tags}};
    AssembleLayout layout;
    layout.breath = 1 + below(4);
    layout.wrap_at = below(3) == 0 ? 0 : 5 + below(30);
    if (below(3) == 0) layout.headings = {"메뉴", "분위기"};
    // Runs from -1 to 4, so a budget below zero and one of zero are both tried.
    layout.heading_budget = below(6) - 1;
    layout.closing_heading = below(2) == 0 ? "총평" : "";
    layout.max_run = 3 + below(3);

    const auto out = assemble(payload, photos, layout);
    std::optional<Business> business;
    // Three cases: no business, one with a booking address, and one whose address is empty.
    if (const int b = below(3); b > 0) business = Business{"가게", b == 1 ? "https://x.kr/b" : ""};
    std::optional<SponsorInfo> sponsor;
    if (below(2) == 0) {
      sponsor = SponsorInfo{};
      sponsor->name = "가게";
      sponsor->benefits = {contract::SponsorBenefit::free};
    }
    // The notice is added after the booking link, so it ends up in front of everything else.
    const auto body = sponsor::ensure(business::link_in(out.markdown, business), sponsor);

    ASSERT_TRUE(form.full_match(body)) << body;
    const auto blocks = split_blocks(body);
    // Every generated name can stand in the body, so having any photo means one was placed.
    const bool placed = !photos.empty();
    ASSERT_EQ(std::count(blocks.begin(), blocks.end(), std::string(kDivider)), placed ? 1 : 0)
        << body;
    if (placed) {
      const bool tagged = classify(blocks.back()) == BlockKind::hashtags;
      // The divider is the last block, or the one before the hashtags. The count checked above
      // makes sure it exists, so the index cannot run below zero.
      ASSERT_EQ(blocks[blocks.size() - (tagged ? 2 : 1)], kDivider) << body;
    }
    if (sponsor) {
      ASSERT_TRUE(sponsor::is_disclosure(blocks.front())) << body;
    }
    std::map<std::string, int> seen;
    // Goes by lines and not by blocks, so a photo line that slipped into a paragraph is found too.
    for (const auto& line : text::split_lines(body)) {
      const auto t = text::trim(line);
      if (!t.starts_with("![")) continue;
      const auto img = read_image(t);
      ASSERT_TRUE(img.has_value()) << t;
      ASSERT_EQ(img->file.find('/'), std::string::npos);
      ++seen[img->file];
    }
    // As many different names as photos, and each seen once below, together mean none is lost and
    // none is doubled.
    ASSERT_EQ(seen.size(), photos.size()) << body;
    for (const auto& [file, n] : seen) ASSERT_EQ(n, 1) << file;
  }
}

}  // namespace
}  // namespace vl::generate::form
