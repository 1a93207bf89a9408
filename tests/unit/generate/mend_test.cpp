/*
 * Checks the repair of paragraphs flagged for unsupported numbers, banned terms or clichés.
 * Rewriting sends the flagged paragraphs to a model by number and puts the answers back, keeping
 * photos and untouched paragraphs. The fuller repair then checks the facts again and deletes the
 * text of paragraphs that still hold an unsupported number, whether the model failed or invented a
 * new one. A provider with scripted answers and captured logs make each path repeatable.
 */
#include "generate/mend.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "support/fake_provider.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::generate::mend {
namespace {

constexpr const char* kMendModel = "openai/gpt-4.1";
constexpr const char* kMendWire = "gpt-4.1";

// Paragraph 1 holds a price no source has, paragraph 2 a banned term.
constexpr const char* kFlaggedPost =
    "성수동 골목 카페에 다녀왔어요.\n"
    "\n세트는 26,000원이에요.\n![세트](2.jpg)\n"
    "\n여기가 최고의 카페예요.\n";

class Mender : public ::testing::Test {
 protected:
  void SetUp() override { gateway.keys().set_keys({{"openai", "sk-test-openai-0001"}}); }

  // Wraps the items in the object the mender expects. Each item's n is the zero-based paragraph
  // number shown in the prompt.
  void answer(const nlohmann::json& paragraphs) {
    fake.script(kMendWire, {test::Outcome::answer(nlohmann::json{{"paragraphs", paragraphs}}.dump(),
                                                  llm::Usage{300, 40})});
  }

  // The user text of the one request the mender sent.
  std::string asked_text() const {
    const auto requests = fake.requests_for(kMendWire);
    if (requests.size() != 1) return {};
    return requests[0].body["messages"].back()["content"].get<std::string>();
  }

  form::MendAsk flagged() const {
    form::MendAsk ask;
    ask.numbers = {"26,000원"};
    ask.terms = {"최고의"};
    return ask;
  }

  // The provider comes before the gateway, whose initializer starts it and needs its endpoints.
  test::FakeProvider fake;
  llm::Gateway gateway{{.endpoints = fake_endpoints(), .env_fallback = false}};
  prompts::Library prompts;
  MendTools tools{gateway, prompts};
  const Chain chain{kMendModel, {}};
  test::LogCapture logs;

 private:
  llm::ProviderEndpoints fake_endpoints() {
    fake.start();
    return fake.endpoints();
  }
};

TEST_F(Mender, SendsOnlyFlaggedParagraphsAndKeepsOneWithoutText) {
  // The first item drops the photo line and the second has no text field, which means no answer
  // for that paragraph, not a request to delete it.
  answer({{{"n", 1}, {"text", "세트 메뉴가 있어요."}}, {{"n", 2}}});
  const auto mended = rewrite(tools, kFlaggedPost, flagged(), chain);

  const auto asked = asked_text();
  EXPECT_NE(
      asked.find("[1]\n세트는 26,000원이에요.\n![세트](2.jpg)\n\n[2]\n여기가 최고의 카페예요."),
      std::string::npos)
      << asked;
  EXPECT_EQ(asked.find("[0]"), std::string::npos);
  EXPECT_NE(asked.find("26,000원"), std::string::npos);

  // The photo comes back; the paragraph whose item had no text stands as it was.
  EXPECT_EQ(mended.markdown,
            "성수동 골목 카페에 다녀왔어요.\n\n세트 메뉴가 있어요.\n![세트](2.jpg)\n\n"
            "여기가 최고의 카페예요.\n");
  EXPECT_EQ(mended.changed, 1u);
  // The result carries the full model id from the chain, not the bare name the provider sees.
  EXPECT_EQ(mended.model, kMendModel);
  EXPECT_EQ(mended.input_tokens, 300);
  EXPECT_EQ(mended.output_tokens, 40);
  const auto lines = logs.with_msg("걸린 문단 고쳐 쓰기");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["asked"], 2);
  EXPECT_EQ(lines[0]["changed"], 1);
}

TEST_F(Mender, NeverBlanksAParagraphThatHeldNoNumber) {
  // Both texts are blank but are treated differently: a paragraph flagged for a number may lose
  // its text, while one flagged only for a term keeps its old wording.
  answer({{{"n", 1}, {"text", ""}}, {{"n", 2}, {"text", "  "}}});
  const auto mended = rewrite(tools, kFlaggedPost, flagged(), chain);
  // The number's paragraph may go (its photo stays); the term's paragraph may not.
  EXPECT_EQ(mended.markdown,
            "성수동 골목 카페에 다녀왔어요.\n\n![세트](2.jpg)\n\n여기가 최고의 카페예요.\n");
  EXPECT_EQ(mended.changed, 1u);
}

TEST_F(Mender, AnInventedPriceNeverEmptiesAParagraphWithALongerTruePrice) {
  const std::string post = "세트는 15,000원이에요.\n\n단품은 5,000원이에요.\n";
  form::MendAsk ask;
  // This price is also the tail of 15,000원. Numbers must match whole, or the first paragraph would
  // be flagged as well.
  ask.numbers = {"5,000원"};
  answer({{{"n", 0}, {"text", ""}}, {{"n", 1}, {"text", ""}}});
  const auto mended = rewrite(tools, post, ask, chain);
  // The answer for paragraph 0 is ignored because that paragraph was never sent; only paragraph 1
  // is emptied.
  EXPECT_EQ(mended.markdown, "세트는 15,000원이에요.\n");
  EXPECT_EQ(asked_text().find("[0]"), std::string::npos);
}

TEST_F(Mender, AFailedMendIsLoggedAndTheUnsupportedNumberStillGoes) {
  fake.script(kMendWire, {test::Outcome::bad_key()});
  // The only known price is 4,500, so the 26,000 in the post stays unsupported after the failed
  // call.
  const auto known = form::known({"아메리카노 4,500원"});
  const auto mended = mend_flagged(tools, kFlaggedPost, flagged(), known, chain);
  const auto failed = logs.with_msg("고쳐 쓰기 실패");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0].value("code", "").empty());
  // A failed call does not count as called, which keeps it apart from a call that changed nothing.
  EXPECT_FALSE(mended.called());
  // Only the last resort changed the body.
  EXPECT_EQ(mended.markdown,
            "성수동 골목 카페에 다녀왔어요.\n\n![세트](2.jpg)\n\n여기가 최고의 카페예요.\n");
  EXPECT_EQ(logs.with_msg("자료에 없는 숫자가 든 문단을 지웠다").size(), 1u);

  // With nothing unsupported left, a failed mend keeps the body exactly.
  fake.script(kMendWire, {test::Outcome::bad_key()});
  form::MendAsk terms_only;
  terms_only.terms = {"최고의"};
  EXPECT_EQ(
      mend_flagged(tools, kFlaggedPost, terms_only, form::known({"세트 26,000원"}), chain).markdown,
      kFlaggedPost);
}

TEST_F(Mender, FactsAreCheckedAgainAfterTheMend) {
  // The model rewrote the price into another unsupported one: that paragraph is dropped.
  answer(
      {{{"n", 1}, {"text", "세트는 29,000원쯤이에요."}}, {{"n", 2}, {"text", "좋은 카페예요."}}});
  const auto known = form::known({"아메리카노 4,500원"});
  const auto mended = mend_flagged(tools, kFlaggedPost, flagged(), known, chain);
  EXPECT_EQ(mended.markdown,
            "성수동 골목 카페에 다녀왔어요.\n\n![세트](2.jpg)\n\n좋은 카페예요.\n");
  // Two paragraphs rewritten by the model plus one dropped by the fact check afterwards make 3,
  // though only two paragraphs differ in the end.
  EXPECT_EQ(mended.changed, 3u);
  EXPECT_TRUE(mended.called());
}

TEST_F(Mender, TooManyParagraphsOrNoneMakeNoCall) {
  std::string post;
  // Builds 13 paragraphs priced from 10,000 to 22,000, each flagged below. That is more than one
  // rewrite accepts, so it returns the post untouched instead of sending part of it.
  for (int i = 0; i < 13; ++i) post += "가격은 " + std::to_string(10 + i) + ",000원이에요.\n\n";
  form::MendAsk ask;
  for (int i = 0; i < 13; ++i) ask.numbers.push_back(std::to_string(10 + i) + ",000원");
  const auto mended = rewrite(tools, post, ask, chain);
  EXPECT_EQ(mended.markdown, post);
  EXPECT_FALSE(mended.called());
  // The last resort still deletes them.
  EXPECT_EQ(mend_flagged(tools, post, ask, form::known({}), chain).markdown, "");
  // An empty cliché list flags no paragraph, so polishing returns the body without a call.
  EXPECT_TRUE(polish_cliches(tools, kFlaggedPost, {}, chain).markdown == kFlaggedPost);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Mender, ClichePolishFailureKeepsTheBody) {
  fake.script(kMendWire, {test::Outcome::bad_key()});
  const std::string post = "결론적으로 좋은 곳이에요.\n";
  // Clichés are a matter of style, so a failed call is logged and not thrown, and no paragraph is
  // deleted as it would be for an unsupported number.
  const auto mended = polish_cliches(tools, post, {"결론적으로"}, chain);
  EXPECT_EQ(mended.markdown, post);
  ASSERT_EQ(logs.with_msg("상투어 다듬기 실패").size(), 1u);
}

}  // namespace
}  // namespace vl::generate::mend
