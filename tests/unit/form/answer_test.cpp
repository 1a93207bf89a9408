/*
 * Checks the small steps around the model's answer: putting the keyword into a title, telling a
 * typed topic from a prefilled one, and parsing the answer into an object. Parsing reports failure
 * by throwing EngineError, with separate messages for unreadable text and for a missing title.
 */
#include "generate/form/answer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "core/errors.hpp"

namespace vl::generate::form {
namespace {

// The keyword goes in front only when the title lacks it. Its words are looked for one by one with
// spacing ignored, so their order in the title does not matter.
TEST(FormAnswer, KeyedTitle) {
  struct Case {
    const char* keyword;
    const char* title;
    const char* want;
  };
  const Case cases[] = {
      {"성수동 파스타", "파스타가 맛있는 집", "성수동 파스타, 파스타가 맛있는 집"},
      {"성수동 파스타", "파스타 맛집 성수 동", "파스타 맛집 성수 동"},  // spacing ignored
      {" 성수동   파스타 ", "", "성수동 파스타"},
      {"", "제목", "제목"},
      {"성수동", "  성수동 카페  ", "성수동 카페"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(keyed_title(c.title, c.keyword), c.want);
  }
}

TEST(FormAnswer, TopicGiven) {
  EXPECT_FALSE(topic_given(" ", false, "", ""));
  EXPECT_TRUE(topic_given("염색", false, "", ""));
  // The screen sends the place name when the owner typed nothing.
  EXPECT_FALSE(topic_given("헤어 온실 강남", true, "헤어온실", "서울 강남구"));
  // Same place as above, but these words are not in its name or address, so they count as a topic.
  EXPECT_TRUE(topic_given("뿌리 염색", true, "헤어온실", "서울 강남구"));
}

TEST(FormAnswer, ParseSectionsNeedsAnObjectWithATitle) {
  EXPECT_EQ(parse_sections("```json\n{\"title\": \"제목\", \"beats\": []}\n```")["title"], "제목");
  try {
    parse_sections("제목: 성수동");
    // FAIL returns from the test and does not throw, so the catch below cannot swallow it.
    FAIL() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "generate.bad_response");
    EXPECT_EQ(e.status_code, 400);
    EXPECT_EQ(e.message, "AI 답을 읽지 못해 글을 만들지 못했습니다. 다시 시도해 주세요.");
    ASSERT_TRUE(e.detail.has_value());
    EXPECT_TRUE(e.detail->starts_with("JSONDecodeError: ")) << *e.detail;
  }
  // All three are valid JSON, so they get past the parser and fail on the title: blank, not an
  // object, not text.
  for (const char* answer : {R"({"title": "  "})", "[1]", R"({"title": 5})"}) {
    SCOPED_TRACE(answer);
    try {
      parse_sections(answer);
      FAIL() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.message, "AI 답에 제목이 없어 글을 만들지 못했습니다. 다시 시도해 주세요.");
    }
  }
}

}  // namespace
}  // namespace vl::generate::form
