/*
 * Tests the path from blog posts to a style profile. The pure steps are tested on their own:
 * formatting posts for the prompt, turning the model's JSON answer into a profile, finding a
 * post's ending and picking samples by search terms. The StyleRun fixture then drives a whole run
 * against a fake provider and a migrated database, and checks the request, the ledger row and the
 * log entry. Lengths are counted in characters, not bytes, which is why bodies are built from
 * Korean letters.
 */
#include "style/analysis.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "support/engine_error.hpp"
#include "support/fake_provider.hpp"
#include "text/utf8.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::style::analysis_test {
namespace {

constexpr const char* kModel = "gemini/gemini-3.5-flash";
constexpr const char* kBadResponse =
    "블로그 말투를 정리하지 못했습니다. 잠시 뒤 다시 시도해 주세요.";

std::string repeated(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Leaving photos unset stands for a post read as plain text, without its skeleton. Such a post
// stays out of the photo median and the map share, so pass a count when a test depends on either.
BlogPost post_with(std::string title, std::string body, std::optional<int> photos = std::nullopt,
                   std::vector<std::string> tags = {}) {
  BlogPost p;
  p.log_no = "224392151903";
  p.title = std::move(title);
  p.body = std::move(body);
  p.tags = std::move(tags);
  p.photos = photos;
  return p;
}

// The photo counts are 2, unknown and 1, and one of the two counted posts has a map marker. The
// layout expectations depend on this mix.
std::vector<BlogPost> three_posts() {
  return {post_with("성수 카페", "[사진 2장]\n\n창가 자리가 좋았어요\n\n커피도 맛있고요", 2),
          post_with("연남 빵집", "빵이 정말 부드러웠어요\n\n또 갈 거예요", std::nullopt),
          post_with("망원 식당", "[사진]\n\n국물이 진했어요\n\n[지도]", 1)};
}

TEST(StyleToProfile, SanitisesEveryField) {
  // A field of the wrong type is emptied without failing the whole answer. Lists keep their
  // strings in order, while numbers, nulls, nested values and blank strings drop out; a lone
  // string where a list belongs gives an empty list, as hashtag_examples shows. Long lists are
  // cut: nine structure parts become eight, five topics become four.
  const std::string answer = R"({
    "speech_level": "  친근한 \n 해요체 ",
    "sentence_note": 42,
    "endings": {"a": "~했어요"},
    "signature_phrases": ["안녕하세요", ["중첩"], "", "  ", "또 만나요"],
    "emoji_usage": null,
    "emojis": [1, "😊", null, true, {"e": "🍰"}, "🍰"],
    "structure": ["인사", "메뉴", "총평", "4", "5", "6", "7", "8", "9"],
    "caption_style": "사진 밑에 짧게",
    "topics": ["카페", "빵집", "식당", "술집", "넘침"],
    "stance": "Owner",
    "hashtag_pattern": "끝에 다섯 개",
    "hashtag_examples": "성수카페",
    "unknown_key": "무시"
  })";
  const auto posts = three_posts();
  const auto p = to_profile(answer, "cafe_owner", "https://blog.example/cafe_owner", posts,
                            "gemini/gemini-3.5-flash", 0.0012);
  EXPECT_EQ(p.speech_level, "친근한 해요체");
  EXPECT_EQ(p.sentence_note, "");
  EXPECT_TRUE(p.endings.empty());
  EXPECT_EQ(p.signature_phrases, (std::vector<std::string>{"안녕하세요", "또 만나요"}));
  EXPECT_EQ(p.emoji_usage, "");
  EXPECT_EQ(p.emojis, (std::vector<std::string>{"😊", "🍰"}));
  EXPECT_EQ(p.structure.size(), 8u);
  EXPECT_EQ(p.topics, (std::vector<std::string>{"카페", "빵집", "식당", "술집"}));
  EXPECT_EQ(p.stance, "owner");
  EXPECT_TRUE(p.hashtag_examples.empty());
  EXPECT_EQ(p.post_count, 3);
  EXPECT_EQ(p.format, 2);
  EXPECT_EQ(p.model, "gemini/gemini-3.5-flash");
  EXPECT_DOUBLE_EQ(p.cost_usd, 0.0012);
  EXPECT_TRUE(p.usable());
  ASSERT_EQ(p.samples.size(), 3u);
  EXPECT_EQ(p.samples[0].title, "성수 카페");
  EXPECT_EQ(p.layout.photos_per_post, 2);  // upper median of the known counts 1 and 2
  EXPECT_EQ(p.layout.map_share, 50);       // of the two posts read with their skeleton
  // The posts have 2, 2 and 1 text lines. With markers counted they would have 3, 2 and 3.
  EXPECT_EQ(p.layout.lines_per_post, 2);   // marker lines are not lines

  struct StanceCase {
    std::string json;
    std::string stance;
  };
  // Stance is trimmed and lower-cased, then has to equal a known word in full, so "owners" gives
  // an empty stance, as does a number.
  for (const auto& c : std::vector<StanceCase>{{R"("VISITOR")", "visitor"},
                                               {R"(" owner ")", "owner"},
                                               {R"("손님")", ""},
                                               {R"("owners")", ""},
                                               {"1", ""}}) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(to_profile(R"({"stance": )" + c.json + "}", "b", "", posts, kModel, 0).stance,
              c.stance);
  }

  // Two posts with a speech level are kept but not put into prompts.
  const auto two =
      to_profile(R"({"speech_level": "해요체"})", "b", "", {posts[0], posts[1]}, kModel, 0);
  EXPECT_EQ(two.speech_level, "해요체");
  EXPECT_FALSE(two.usable());
}

TEST(StyleToProfile, RefusesWhatIsNotOneObject) {
  struct Case {
    std::string answer;
    bool has_detail;
  };
  // Both kinds of refusal share one code and message. Text that does not parse, including an empty
  // answer and a cut-off object, carries the parser's reason in detail; valid JSON that is not an
  // object, such as [1] or null, has no detail.
  for (const auto& c : std::vector<Case>{{"not json", true},
                                         {"{\"speech_level\": \"해요체\"", true},
                                         {"", true},
                                         {"[1]", false},
                                         {"\"해요체\"", false},
                                         {"null", false}}) {
    SCOPED_TRACE(c.answer);
    const auto e =
        test::engine_error([&] { to_profile(c.answer, "b", "", three_posts(), kModel, 0); });
    EXPECT_EQ(e.code, "style.bad_response");
    EXPECT_EQ(e.status_code, 400);
    EXPECT_EQ(e.message, kBadResponse);
    EXPECT_EQ(e.detail.has_value(), c.has_detail);
    if (c.has_detail && e.detail) {
      EXPECT_TRUE(e.detail->starts_with("JSONDecodeError: ")) << *e.detail;
    }
  }
}

TEST(StyleToProfile, KeepsExcerptsOfThirtyPosts) {
  std::vector<BlogPost> posts;
  // Each limit is overstepped: 31 posts, 12 tags and 1,200 characters come back as 30 samples, 10
  // tags and an excerpt of 1,100. post_count still says 31, so it must not be taken from the
  // samples.
  for (int i = 0; i < 31; ++i) {
    std::vector<std::string> tags;
    for (int t = 0; t < 12; ++t) tags.push_back("태그" + std::to_string(t));
    posts.push_back(post_with("글 " + std::to_string(i), repeated("가", 1200), 3, tags));
  }
  const auto p = to_profile("{}", "b", "", posts, kModel, 0);
  EXPECT_EQ(p.post_count, 31);
  ASSERT_EQ(p.samples.size(), 30u);
  EXPECT_EQ(p.samples[29].title, "글 29");
  EXPECT_EQ(p.samples[0].excerpt, repeated("가", 1100));
  EXPECT_EQ(p.samples[0].tags.size(), 10u);
  EXPECT_FALSE(p.usable());  // no speech level
}

// The length must be at least 21, because the subtraction is unsigned and would wrap to a huge
// count. The 21 holds for one-digit post numbers.
BlogPost post_of_block_length(std::size_t length) {
  // "── 글 1 ──\n제목: t\n" and "\n태그: " around the body: 21 characters.
  return post_with("t", repeated("가", length - 21));
}

TEST(StyleFormatPosts, WholePostsWithinTheLimit) {
  // Blocks are added whole while they fit into 24,000 characters. Two blocks and the gap make
  // 20,002; a third would bring the text to 30,004, so it is left out, not cut.
  const auto three = format_posts(
      {post_of_block_length(10000), post_of_block_length(10000), post_of_block_length(10000)});
  EXPECT_EQ(text::cp_len(three), 20002u);  // two blocks and the blank line between them
  EXPECT_TRUE(three.starts_with("── 글 1 ──\n제목: t\n가"));
  EXPECT_NE(three.find("\n태그: \n\n── 글 2 ──\n"), std::string::npos);
  EXPECT_EQ(three.find("── 글 3 ──"), std::string::npos);

  // The first block is the exception: at 30,000 characters it is cut to 24,000, since leaving it
  // out would send no post at all.
  const auto one = format_posts({post_of_block_length(30000), post_of_block_length(100)});
  EXPECT_EQ(text::cp_len(one), 24000u);
  EXPECT_EQ(one.find("── 글 2 ──"), std::string::npos);

  EXPECT_EQ(format_posts({post_with("제목", "본문", std::nullopt, {"성수", "카페"})}),
            "── 글 1 ──\n제목: 제목\n본문\n태그: 성수 카페");
}

TEST(StyleEndingOf, StartsAfterTheExcerpt) {
  const std::string ending_800 = "## 마무리\n" + repeated("나", 800 - 7);
  struct Case {
    std::string name;
    std::string body;
    std::string ending;
  };
  // Hashtag lines at the end are dropped before anything is measured. In the fourth case the
  // heading lies 2,999 characters before the end, so the last 600 are used instead. In the last
  // case the body has 1,000 + 6 + 300 = 1,306 characters and the excerpt already shows 1,100,
  // which leaves 206.
  const std::vector<Case> cases = {
      {"a 1,100-character body shows everything", repeated("가", 1100), ""},
      {"trailing hashtags do not make a body long",
       repeated("가", 1100) + "\n\n#성수 #카페 #맛집\n  \n#하나", ""},
      {"the last heading 800 characters before the end",
       repeated("가", 2199) + "\n" + ending_800 + "\n\n#성수카페 #성수동\n", ending_800},
      {"a last heading too far back gives the last 600 characters",
       "## 처음\n" + repeated("가", 2993), repeated("가", 600)},
      {"a heading inside the excerpt gives no more than what follows it",
       repeated("가", 1000) + "\n## 끝\n" + repeated("다", 300), repeated("다", 206)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ending_of(c.body), c.ending);
  }
}

TEST(StyleRelevant, TitleAndTagsOutweighTheBody) {
  auto sample = [](std::string title, std::string excerpt, std::vector<std::string> tags = {}) {
    return StyleSample{std::move(title), std::move(excerpt), std::move(tags), "", ""};
  };
  const std::vector<StyleSample> samples = {
      sample("봄 나들이", "라떼 라떼 라떼 라떼를 마셨다"),
      sample("연남동 빵집", "소금빵이 맛있다"),
      sample("성수 라떼 맛집", "분위기가 좋다"),
      sample("겨울 메뉴", "따뜻한 차", {"Cafe", "라떼"}),
  };
  struct Case {
    std::string name;
    std::vector<std::string> terms;
    std::vector<std::string> titles;
  };
  // The first sample's excerpt holds the term four times yet ranks below the tag's 4 points,
  // because body hits stop counting at three; uncapped, the two would tie. Places left over after
  // the matches are filled in stored order, as the CAFE case shows.
  const std::vector<Case> cases = {
      {"nothing matches: the first three as stored",
       {"초밥", "x"},
       {"봄 나들이", "연남동 빵집", "성수 라떼 맛집"}},
      {"a title (5) outranks a tag (4) and three body hits (3)",
       {" 라떼 "},
       {"성수 라떼 맛집", "겨울 메뉴", "봄 나들이"}},
      {"tags are matched without regard to case",
       {"CAFE"},
       {"겨울 메뉴", "봄 나들이", "연남동 빵집"}},
      {"one-character terms are skipped", {"빵"}, {"봄 나들이", "연남동 빵집", "성수 라떼 맛집"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> titles;
    for (const auto& s : relevant(samples, c.terms)) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles);
  }
  EXPECT_EQ(relevant(samples, {"빵집"}, 1).front().title, "연남동 빵집");
  EXPECT_TRUE(relevant({}, {"라떼"}).empty());
}

TEST(StyleBlogId, SameBlogHoweverCased) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // Letter case is the one difference ignored: underscore and hyphen stay distinct, and a shared
  // prefix is not enough.
  for (const auto& c : std::vector<Case>{{"Cafe_Owner", "cafe_owner", true},
                                         {"cafe-owner", "CAFE-OWNER", true},
                                         {"cafe_owner", "cafe-owner", false},
                                         {"cafe", "cafe2", false}}) {
    SCOPED_TRACE(c.a + " " + c.b);
    EXPECT_EQ(same_blog_id(c.a, c.b), c.same);
  }
}

class StyleRun : public ::testing::Test {
 protected:
  void SetUp() override { gateway.keys().set_keys({{"gemini", "AIzaTestGemini0003"}}); }

  std::vector<db::Row> ledger() {
    return db.query("SELECT model, purpose, input_tokens, output_tokens, post_id FROM token_usage");
  }

  // The order of these members matters, since they are built from top to bottom. db refers into
  // migrated, gateway's initialiser starts fake and takes its endpoints, and tools is built from
  // gateway and prompts. A member moved above what it uses would reach an object that does not
  // exist yet.
  test::MigratedDb migrated;
  db::Db& db = migrated.db;
  test::FakeProvider fake;
  llm::Gateway gateway{{.endpoints = fake_endpoints(), .env_fallback = false}};
  generate::prompts::Library prompts;
  StyleTools tools{gateway, prompts};
  test::LogCapture logs;

 private:
  llm::ProviderEndpoints fake_endpoints() {
    fake.start();
    return fake.endpoints();
  }
};

TEST_F(StyleRun, OneCallOneLedgerRow) {
  fake.script(kModel,
              {test::Outcome::answer(R"({"speech_level": "친근한 해요체", "endings": ["~했어요"]})",
                                     llm::Usage{900, 120})});
  const auto posts = three_posts();
  const auto profile =
      run(tools, db, posts, "cafe_owner", "https://blog.example/cafe_owner", kModel);
  EXPECT_EQ(profile.speech_level, "친근한 해요체");
  EXPECT_EQ(profile.blog_id, "cafe_owner");
  EXPECT_EQ(profile.model, kModel);
  EXPECT_GT(profile.cost_usd, 0.0);
  EXPECT_TRUE(profile.usable());

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& config = requests[0].body["generationConfig"];
  EXPECT_DOUBLE_EQ(config["temperature"].get<double>(), 0.2);
  EXPECT_EQ(config["maxOutputTokens"], 2000);
  EXPECT_EQ(config["responseMimeType"], "application/json");
  EXPECT_EQ(config["thinkingConfig"]["thinkingLevel"], "low");
  const std::string asked = requests[0].body["contents"][0]["parts"][0]["text"];
  EXPECT_NE(asked.find("블로그 cafe_owner 의 최근 글 3편이다."), std::string::npos);
  // The prompt contains exactly what format_posts returns, so the 24,000-character limit also
  // governs what is sent.
  EXPECT_NE(asked.find(format_posts(posts)), std::string::npos);

  const auto rows = ledger();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("model"), kModel);
  EXPECT_EQ(rows[0].get<std::string>("purpose"), "other");
  EXPECT_EQ(rows[0].get<std::int64_t>("input_tokens"), 900);
  EXPECT_EQ(rows[0].get<std::int64_t>("output_tokens"), 120);
  const auto logged = logs.with_msg("문체 분석");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["blogId"], "cafe_owner");
  EXPECT_EQ(logged[0]["posts"], 3);
  EXPECT_EQ(logged[0]["usable"], true);
}

TEST_F(StyleRun, PaidAnswersThatCannotBeUsedStillCost) {
  struct Case {
    std::string name;
    test::Outcome outcome;
    std::string code;
    std::string message;
    std::optional<std::string> detail;
  };
  // The truncated answer is broken JSON as well, so its separate code shows that truncation is
  // reported ahead of the parse error. A nullopt here means that detail is not compared.
  const std::vector<Case> cases = {
      {"truncated",
       test::Outcome::answer(R"({"speech_level": "친근)", llm::Usage{900, 2000}).truncated(),
       "style.response_truncated", "블로그 문체를 정리하다 응답이 잘렸습니다. 다시 시도해 주세요.",
       "output_tokens=2000"},
      {"not json", test::Outcome::answer("not json"), "style.bad_response", kBadResponse,
       std::nullopt},
      {"an array", test::Outcome::answer("[1]"), "style.bad_response", kBadResponse, std::nullopt},
  };
  std::size_t rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script(kModel, {c.outcome});
    const auto e = test::engine_error([&] { run(tools, db, three_posts(), "b", "", kModel); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.status_code, 400);
    EXPECT_EQ(e.message, c.message);
    if (c.detail) {
      EXPECT_EQ(e.detail, c.detail);
    }
    // The cases share one database, so the ledger must grow by one row each turn although run
    // throws. The macro evaluates its arguments once, so rows goes up by exactly one.
    EXPECT_EQ(ledger().size(), ++rows);
  }
  // The analysis entry belongs to a finished profile; a refused answer leaves a ledger row but no
  // such entry.
  EXPECT_TRUE(logs.with_msg("문체 분석").empty());
}

TEST_F(StyleRun, GatewayFailureWritesNothing) {
  // Here the call itself fails: the error keeps its llm. code and, unlike a refused answer, leaves
  // no ledger row.
  fake.script(kModel, {test::Outcome::bad_key()});
  const auto e = test::engine_error([&] { run(tools, db, three_posts(), "b", "", kModel); });
  EXPECT_TRUE(e.code.starts_with("llm.")) << e.code;
  EXPECT_TRUE(ledger().empty());
}

}  // namespace
}  // namespace vl::style::analysis_test
