/*
 * Checks the steps between a model's text reply and the photos that end up in a post.
 * parse_response turns the reply into one Classification per file name, separate_groups keeps
 * equal group names from different calls apart, arrange and cover_of settle order and cover, and
 * choose drops duplicates and surplus with a reason for each dropped file. Most tests walk a table
 * of inputs and expected results, and the small builder functions fill in neutral values so a row
 * shows just what it is about. The Korean log and reason texts are compared in full, so rewording
 * them in the tested code fails these tests.
 */
#include "photos/vision.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "unit/db/log_capture.hpp"

namespace vl::photos {
namespace {

using C = PhotoCategory;

// Index 0 is the only one in range here, because a single file name is passed along. front()
// relies on parse_response returning an element per file name even when the entry itself is
// rejected.
Classification one_entry(const std::string& entry) {
  return parse_response(R"({"photos": [)" + entry + "]}", {"a.jpg"}).front();
}

// The index decides whether an entry counts at all: 0 and 0.0 match the photo, while "0", true,
// null, 0.5, a missing index, 1 and -1 leave it unanswered and its "inside" is thrown away. Once
// the index matches, a bad value in one field falls back alone and the photo still counts as
// answered.
TEST(ParseResponse, EachFieldIsReadDefensively) {
  struct Case {
    std::string entry;
    bool answered;
    // Matching ignores case and surrounding blanks, so " Reference " is accepted. Unknown words
    // such as "food", and non-strings such as 3, become other without making the photo unanswered.
    C category;
    // Held within 0 to 1: 1.7 becomes 1.0 and -0.2 becomes 0.0. A string counts if all of it is a
    // number once trimmed, so " 0.8 " gives 0.8 but "0.8x" gives 0.0.
    double confidence;
    std::string caption;
    std::string group;
    // True is the fallback, so a photo loses it only on a clear no: false, 0, 0.0, "false", " NO "
    // or "0". Null, "maybe", 1 and [] leave it true.
    bool best;
    // Stricter than best: in these rows only a JSON true sets person or unusable, while "true", 1
    // and "yes" count as false. A vague answer therefore can't get a photo marked unusable.
    bool person;
    bool unusable;
  };
  // Longer than the caption limit: 200 characters go in and 140 must come out. The group below is
  // cut from 50 to 40 in the same way.
  const std::string long_caption(200, 'x');
  const std::string long_group(50, 'g');
  // Inside the raw strings \n and \t are JSON escapes, so the blanks appear only after parsing.
  // Runs of them shrink to one space and the ends are trimmed, in captions and groups alike.
  const std::vector<Case> cases = {
      {R"({"index":0,"category":"outside","confidence":0.9,"caption":"간판","group":"",)"
       R"("best":true,"hasPerson":true,"unusable":true})",
       true, C::outside, 0.9, "간판", "", true, true, true},
      {R"({"index":"0","category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":true,"category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":null,"category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0.5,"category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0.0,"category":"inside"})", true, C::inside, 0.0, "", "", true, false, false},
      {R"({"category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":1,"category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":-1,"category":"inside"})", false, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"category":" Reference "})", true, C::reference, 0.0, "", "", true, false,
       false},
      {R"({"index":0,"category":"Menu"})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"category":"food"})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"category":3})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"confidence":1.7})", true, C::other, 1.0, "", "", true, false, false},
      {R"({"index":0,"confidence":-0.2})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"confidence":"high"})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"confidence":" 0.8 "})", true, C::other, 0.8, "", "", true, false, false},
      {R"({"index":0,"confidence":"0.8x"})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"confidence":true})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"caption":" 하얀\n\t 간판  "})", true, C::other, 0.0, "하얀 간판", "", true,
       false, false},
      {R"({"index":0,"caption":")" + long_caption + R"("})", true, C::other, 0.0,
       std::string(140, 'x'), "", true, false, false},
      {R"({"index":0,"caption":12})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"group":12})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"group":true})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"group":"  파스타 \n 접시 "})", true, C::other, 0.0, "", "파스타 접시", true,
       false, false},
      {R"({"index":0,"group":")" + long_group + R"("})", true, C::other, 0.0, "",
       std::string(40, 'g'), true, false, false},
      {R"({"index":0,"best":false})", true, C::other, 0.0, "", "", false, false, false},
      {R"({"index":0,"best":0})", true, C::other, 0.0, "", "", false, false, false},
      {R"({"index":0,"best":0.0})", true, C::other, 0.0, "", "", false, false, false},
      {R"({"index":0,"best":"false"})", true, C::other, 0.0, "", "", false, false, false},
      {R"({"index":0,"best":" NO "})", true, C::other, 0.0, "", "", false, false, false},
      {R"({"index":0,"best":"0"})", true, C::other, 0.0, "", "", false, false, false},
      {R"({"index":0,"best":null})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"best":"maybe"})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"best":1})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"best":[]})", true, C::other, 0.0, "", "", true, false, false},
      {R"({"index":0,"hasPerson":"true","unusable":1})", true, C::other, 0.0, "", "", true, false,
       false},
      {R"({"index":0,"hasPerson":true,"unusable":"yes"})", true, C::other, 0.0, "", "", true, true,
       false},
  };
  for (const auto& c : cases) {
    // Prints the entry with a failure; without it the shared EXPECT lines would not tell which row
    // broke.
    SCOPED_TRACE(c.entry);
    const auto got = one_entry(c.entry);
    EXPECT_EQ(got.file_name, "a.jpg");
    EXPECT_EQ(got.answered, c.answered);
    EXPECT_EQ(got.category, c.category);
    EXPECT_DOUBLE_EQ(got.confidence, c.confidence);
    EXPECT_EQ(got.caption, c.caption);
    EXPECT_EQ(got.group, c.group);
    EXPECT_EQ(got.best, c.best);
    EXPECT_EQ(got.person, c.person);
    EXPECT_EQ(got.unusable, c.unusable);
  }
}

// Whatever the reply looks like, the result has one element per file name, in the order given, so
// callers can pair results with files without checking for gaps.
TEST(ParseResponse, BrokenAnswersLeaveEveryPhotoAtItsFallback) {
  struct Case {
    std::string text;
    // True when no object with a "photos" key can be read: plain prose, empty text, another key or
    // a top-level array. A "photos" value of the wrong type, or one holding useless elements,
    // gives the same fallbacks without this warning.
    bool warned;
  };
  const std::vector<Case> cases = {
      {"이 사진들은 모두 음식입니다", true},
      {"", true},
      {R"({"items": []})", true},
      {R"([{"index": 0}])", true},
      {R"({"photos": {"index": 0}})", false},
      {R"({"photos": [1, "x", null, []]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Created inside the loop and before the call, so it holds the messages of this case alone and
    // the count below can be exactly 0 or 1.
    test::LogCapture logs;
    const auto got = parse_response(c.text, {"1.jpg", "2.jpg"});
    // ASSERT rather than EXPECT, since the loop below expects exactly these two names.
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].file_name, i == 0 ? "1.jpg" : "2.jpg");
      EXPECT_FALSE(got[i].answered);
      EXPECT_EQ(got[i].category, C::other);
      EXPECT_EQ(got[i].confidence, 0.0);
      EXPECT_EQ(got[i].caption, "");
    }
    EXPECT_EQ(logs.with_msg("사진 분류 응답을 읽지 못했다. 전부 other 로 둔다").size(),
              c.warned ? 1u : 0u);
  }
}

// Index 1 is claimed twice, as inside and as subject. Neither the first nor the last claim wins;
// photo 1 goes back to unanswered and other, while 0 and 2 keep their answers.
TEST(ParseResponse, DoubledIndexLeavesThatPhotoUnansweredAndOthersInFileOrder) {
  // The entries arrive as 2, 1, 0, 1 within a Markdown code fence, so this also shows that the
  // fence is tolerated and that results follow the file names, not the reply.
  const auto got = parse_response(
      "```json\n"
      R"({"photos": [{"index": 2, "category": "subject"}, {"index": 1, "category": "inside"},)"
      R"( {"index": 0, "category": "outside"}, {"index": 1, "category": "subject"}]})"
      "\n```",
      {"0.jpg", "1.jpg", "2.jpg"});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].answered);
  EXPECT_EQ(got[0].category, C::outside);
  EXPECT_FALSE(got[1].answered);
  EXPECT_EQ(got[1].category, C::other);
  EXPECT_TRUE(got[2].answered);
  EXPECT_EQ(got[2].category, C::subject);
  EXPECT_EQ(got[2].file_name, "2.jpg");
}

TEST(VisionText, LabelsSubjectsAndParallel) {
  // Labels count from 0, just as the index in the replies does; starting them at 1 would shift
  // each answer to the neighbouring photo.
  EXPECT_EQ(labels_for(3), (std::vector<std::string>{"[사진 0]", "[사진 1]", "[사진 2]"}));
  EXPECT_TRUE(labels_for(0).empty());
  // An empty list yields a placeholder sentence, not an empty string.
  EXPECT_EQ(subject_names_text({}), "(수집된 후보 없음)");
  EXPECT_EQ(subject_names_text({"아메리카노 4500원", "라떼"}), "- 아메리카노 4500원\n- 라떼");
  struct Case {
    std::string model, plan;
    int parallel;
  };
  // Two parallel calls apply to the gemini rows unless the plan is "paid"; an empty plan is
  // treated like "free". The other models get 4 even with "free", so the plan alone does not lower
  // the number.
  for (const auto& c : std::vector<Case>{{"gemini/gemini-2.5-flash", "free", 2},
                                         {"gemini/gemini-2.5-flash", "", 2},
                                         {"gemini/gemini-2.5-flash", "paid", 4},
                                         {"gpt-4.1-mini", "free", 4},
                                         {"anthropic/claude-sonnet-4", "free", 4}}) {
    SCOPED_TRACE(c.model + " " + c.plan);
    EXPECT_EQ(parallel_for(c.model, c.plan), c.parallel);
  }
}

// Categories come in the order outside, inside, reference, subject, other. Within one, higher
// confidence goes first, so 8.jpg (0.7) precedes 6.jpg (0.2); 1.jpg and 3.jpg tie at 0.9 and keep
// their input order, which needs a stable sort or an equal tie-break.
TEST(Arrange, ReadingOrderThenConfidenceThenOwnersOrder) {
  const std::vector<ArrangeItem> items = {
      {"1.jpg", C::subject, 0.9}, {"2.jpg", C::subject, 0.3},   {"3.jpg", C::subject, 0.9},
      {"4.jpg", std::nullopt, 0}, {"5.jpg", C::reference, 0.8}, {"6.jpg", C::outside, 0.2},
      {"7.jpg", C::inside, 0.5},  {"8.jpg", C::outside, 0.7},   {"9.jpg", C::other, 0.9},
  };
  // Positions run from 0 to 8 across the whole list and do not restart per category. 4.jpg has no
  // category and is placed as other, behind 9.jpg because its confidence is 0.
  const std::vector<Placement> want = {
      {"8.jpg", C::outside, 0},   {"6.jpg", C::outside, 1}, {"7.jpg", C::inside, 2},
      {"5.jpg", C::reference, 3}, {"1.jpg", C::subject, 4}, {"3.jpg", C::subject, 5},
      {"2.jpg", C::subject, 6},   {"9.jpg", C::other, 7},   {"4.jpg", C::other, 8},
  };
  EXPECT_EQ(arrange(items), want);
  EXPECT_TRUE(arrange({}).empty());
}

TEST(CoverOf, OutsideThenSubjectThenInsideThenFirst) {
  struct Case {
    std::string name;
    std::vector<Placement> placements;
    // Empty only when there are no placements; otherwise some photo is named, if need be the first
    // one.
    std::optional<std::string> cover;
  };
  // The preferred photo stands last in "outside wins", which shows that category beats position.
  // Position decides when neither outside, subject nor inside is present, as with m.jpg.
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"menu boards and other",
       {{"m.jpg", C::reference, 0}, {"o.jpg", C::other, 1}, {"n.jpg", C::reference, 2}},
       "m.jpg"},
      {"outside wins",
       {{"i.jpg", C::inside, 0}, {"s.jpg", C::subject, 1}, {"o.jpg", C::outside, 2}},
       "o.jpg"},
      {"subject before inside", {{"i.jpg", C::inside, 0}, {"s.jpg", C::subject, 1}}, "s.jpg"},
      {"inside before reference", {{"r.jpg", C::reference, 0}, {"i.jpg", C::inside, 1}}, "i.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cover_of(c.placements), c.cover);
  }
}

// The defaults describe an analysed, usable photo without a group. Passing nullopt for category,
// best and unusable instead stands for a photo that was never analysed.
contract::FolderPhoto photo(std::string name, std::int64_t ordinal, std::optional<C> category,
                            std::optional<std::string> group = std::nullopt,
                            std::optional<bool> best = true, std::optional<bool> unusable = false) {
  contract::FolderPhoto p;
  p.file_name = std::move(name);
  p.ordinal = ordinal;
  p.category = category;
  p.photo_group = std::move(group);
  p.is_best = best;
  p.unusable = unusable;
  return p;
}

std::vector<std::string> names(const std::vector<contract::FolderPhoto>& photos) {
  std::vector<std::string> out;
  for (const auto& p : photos) out.push_back(p.file_name);
  return out;
}

// Starts from the unanswered fallback and sets just the two values that together identify a group:
// the call it came from and the name given there.
Classification grouped(std::string file, int call, std::string group) {
  Classification c = unanswered(std::move(file));
  c.call = call;
  c.group = std::move(group);
  return c;
}

TEST(SeparateGroups, AGroupIsItsCallAndItsName) {
  struct Case {
    std::string name;
    std::vector<Classification> items;
    // Group names already in use in the folder, which new groups must not join.
    std::vector<std::string> taken;
    std::vector<std::string> groups;
  };
  // In the last case "파스타" is taken, so call 0 gets "파스타 (2)". The model's own "파스타 (2)" now
  // collides and becomes "파스타 (2) (2)", and call 5 moves on to "파스타 (3)". An empty group means no
  // group and stays empty.
  const std::vector<Case> cases = {
      {"one call keeps its names",
       {grouped("1.jpg", 0, "파스타"), grouped("2.jpg", 0, "파스타"), grouped("3.jpg", 0, "")},
       {},
       {"파스타", "파스타", ""}},
      {"two calls naming one dish each are two groups",
       {grouped("1.jpg", 0, "파스타"), grouped("2.jpg", 0, "파스타"), grouped("5.jpg", 5, "파스타"),
        grouped("6.jpg", 5, "파스타"), grouped("7.jpg", 5, "")},
       {},
       {"파스타", "파스타", "파스타 (2)", "파스타 (2)", ""}},
      {"a name the folder already holds is numbered past it, as is one the model wrote",
       {grouped("7.jpg", 0, "파스타"), grouped("8.jpg", 0, "파스타 (2)"),
        grouped("9.jpg", 5, "파스타")},
       {"파스타", "샐러드"},
       {"파스타 (2)", "파스타 (2) (2)", "파스타 (3)"}},
  };
  // Copied by value because separate_groups rewrites the group names in place and the table is
  // const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    separate_groups(c.items, c.taken);
    std::vector<std::string> got;
    for (const auto& i : c.items) got.push_back(i.group);
    EXPECT_EQ(got, c.groups);
  }
}

using Names = std::vector<std::string>;
using Reasons = std::map<std::string, std::string, std::less<>>;

// Covers what is dropped before the caps matter: unusable photos, and all but one of each group.
// An unknown unusable flag (nullopt) keeps the photo.
TEST(Choose, GroupsAndUnusable) {
  const std::string unusable = "흔들리거나 무엇인지 알아보기 어려워 뺐습니다";
  struct Case {
    std::string name;
    std::vector<contract::FolderPhoto> photos;
    Names kept;
    // Keyed by file name. The text for a group duplicate names the photo finally kept, so it can't
    // be settled until the whole group has been seen.
    Reasons reasons;
  };
  // With 3.jpg the only best one, 1.jpg holds the place first and then yields it, and 2.jpg must
  // name 3.jpg as well, not 1.jpg. Missing and empty groups never merge photos. v.mp4 stays
  // although flagged unusable, and sorts with other for want of a category.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"unusable dropped, unknown flag stays",
       {photo("1.jpg", 0, C::subject, std::nullopt, true, true),
        photo("2.jpg", 1, C::subject, std::nullopt, true, std::nullopt)},
       {"2.jpg"},
       {{"1.jpg", unusable}}},
      {"three of a group, none best: the first stays",
       {photo("1.jpg", 0, C::subject, "파스타", false),
        photo("2.jpg", 1, C::subject, "파스타", false),
        photo("3.jpg", 2, C::subject, "파스타", false)},
       {"1.jpg"},
       {{"2.jpg", "'파스타' 과 겹쳐서 뺐습니다 (1.jpg 을 넣었습니다)"},
        {"3.jpg", "'파스타' 과 겹쳐서 뺐습니다 (1.jpg 을 넣었습니다)"}}},
      {"the third is best: it takes the first's place and both losers name it",
       {photo("1.jpg", 0, C::subject, "파스타", false),
        photo("2.jpg", 1, C::subject, "파스타", false), photo("4.jpg", 2, C::outside),
        photo("3.jpg", 3, C::subject, "파스타", true)},
       {"4.jpg", "3.jpg"},
       {{"1.jpg", "'파스타' 과 겹쳐서 뺐습니다 (3.jpg 을 넣었습니다)"},
        {"2.jpg", "'파스타' 과 겹쳐서 뺐습니다 (3.jpg 을 넣었습니다)"}}},
      {"a best photo is not replaced by a later best one",
       {photo("1.jpg", 0, C::subject, "g", false), photo("2.jpg", 1, C::subject, "g", true),
        photo("3.jpg", 2, C::subject, "g", true)},
       {"2.jpg"},
       {{"1.jpg", "'g' 과 겹쳐서 뺐습니다 (2.jpg 을 넣었습니다)"},
        {"3.jpg", "'g' 과 겹쳐서 뺐습니다 (2.jpg 을 넣었습니다)"}}},
      {"never analysed photos are never one group",
       {photo("1.jpg", 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        photo("2.jpg", 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
        photo("3.jpg", 2, C::subject, "", true)},
       {"3.jpg", "1.jpg", "2.jpg"},
       {}},
      {"a face changes nothing; videos are never dropped and join the order",
       {photo("v.mp4", 0, std::nullopt, std::nullopt, std::nullopt, true),
        photo("1.jpg", 1, C::subject), photo("2.jpg", 2, C::outside),
        photo("m.mov", 3, C::subject, std::nullopt, true, false)},
       {"2.jpg", "1.jpg", "m.mov", "v.mp4"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = choose(c.photos);
    EXPECT_EQ(names(got.kept), c.kept);
    EXPECT_EQ(got.reasons, c.reasons);
    EXPECT_EQ(got.dropped.size(), c.reasons.size());
    // Together with the line above, this catches a photo that vanishes or is listed twice: kept
    // and dropped must add up to the input.
    EXPECT_EQ(got.kept.size() + got.dropped.size(), c.photos.size());
  }
}

// Two caps apply in turn, first per category and then in total, and the reason tells which one
// removed a photo.
TEST(Choose, CapsAndRoundRobin) {
  const std::string total20 = "글 한 편에는 사진 20장까지만 넣습니다";
  std::vector<contract::FolderPhoto> many;
  for (int i = 0; i < 30; ++i) many.push_back(photo(fmt::format("s{:02}.jpg", i), i, C::subject));
  many.push_back(photo("o1.jpg", 30, C::outside));
  many.push_back(photo("o2.jpg", 31, C::outside));

  // Of 30 subjects the category cap of 20 removes s20 to s29. The 20 left plus 2 outside make 22,
  // so the total cap removes s18 and s19 too: 12 dropped, 20 kept.
  const auto got = choose(many, std::nullopt, 20);
  ASSERT_EQ(got.kept.size(), 20u);
  EXPECT_EQ(got.kept[0].file_name, "o1.jpg");
  EXPECT_EQ(got.kept[1].file_name, "o2.jpg");
  for (int i = 0; i < 18; ++i) EXPECT_EQ(got.kept[2 + i].file_name, fmt::format("s{:02}.jpg", i));
  ASSERT_EQ(got.dropped.size(), 12u);
  for (int i = 18; i < 30; ++i) {
    const auto name = fmt::format("s{:02}.jpg", i);
    SCOPED_TRACE(name);
    EXPECT_EQ(got.reasons.at(name),
              i < 20 ? total20 : "같은 종류의 사진이 너무 많아 뺐습니다 (한 종류에 20장까지)");
  }

  // With the last argument true neither cap applies, and all 32 photos stay.
  const auto draft = choose(many, std::nullopt, 20, true);
  EXPECT_EQ(draft.kept.size(), 32u);
  EXPECT_TRUE(draft.dropped.empty());

  // Round-robin keeps the kinds balanced instead of cutting the last ones away.
  std::vector<contract::FolderPhoto> mixed;
  // By i % 3, other gets 0, 3, 6, subject gets 1, 4, 7 and inside gets 2, 5, 8.
  const C order[] = {C::other, C::subject, C::inside};
  for (int i = 0; i < 9; ++i) mixed.push_back(photo(fmt::format("{}.jpg", i), i, order[i % 3]));
  // The first round takes 2, 1 and 0, one per category, and the second has room only for 5. The
  // result is then put in reading order: 2, 5, 1, 0.
  const auto balanced = choose(mixed, std::nullopt, 4);
  EXPECT_EQ(names(balanced.kept), (Names{"2.jpg", "5.jpg", "1.jpg", "0.jpg"}));
  EXPECT_EQ(balanced.reasons.at("8.jpg"), "글 한 편에는 사진 4장까지만 넣습니다");

  // Two per category makes 6, below the total of 10, so 6.jpg is dropped for the category cap and
  // not the total.
  const auto capped = choose(mixed, 2, 10);
  EXPECT_EQ(names(capped.kept), (Names{"2.jpg", "5.jpg", "1.jpg", "4.jpg", "0.jpg", "3.jpg"}));
  EXPECT_EQ(capped.reasons.at("6.jpg"),
            "같은 종류의 사진이 너무 많아 뺐습니다 (한 종류에 2장까지)");
}

}  // namespace
}  // namespace vl::photos
