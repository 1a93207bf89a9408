/*
 * Checks the step that asks a model to rewrite the pieces of a generated post when its length
 * misses the target. A scripted provider returns texts keyed by piece id, and refit puts them into
 * a copy of the payload. The tests follow one rewrite, one cut-off answer and one payload with
 * nothing to rewrite.
 */
#include "generate/length_fit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "support/fake_provider.hpp"

namespace vl::generate::fit {
namespace {

class Refitting : public ::testing::Test {
 protected:
  void SetUp() override { gateway.keys().set_keys({{"openai", "sk-test-openai-0001"}}); }

  const nlohmann::json payload = {{"intro", "안녕하세요"},
                                  {"beats", {{{"photo", 0}, {"text", "첫 장면"}}}}};
  const std::vector<form::PostPhoto> photos = {{"a.jpg", "", "", "창가"}};
  const std::vector<std::string> chain = {"openai/gpt-4.1"};
  // Declared before the gateway because the gateway's initializer starts this provider and reads
  // its endpoints.
  test::FakeProvider fake;
  llm::Gateway gateway{{.endpoints = fake_endpoints(), .env_fallback = false}};
  prompts::Library prompts;
  FitTools tools{gateway, prompts};

 private:
  llm::ProviderEndpoints fake_endpoints() {
    fake.start();
    return fake.endpoints();
  }
};

TEST_F(Refitting, RewritesPiecesOnACopyAndCountsTheCall) {
  fake.script("gpt-4.1",
              {test::Outcome::answer(R"({"texts":[{"id":"beat:0","text":"더 긴 첫 장면"}]})",
                                     llm::Usage{500, 60})});
  nlohmann::json refitted;
  // The length is 900 against a target of 1600, so the prompt must ask for longer text. The answer
  // names only beat 0; the intro is left alone and changed is 1.
  const auto r = refit(tools, payload, refitted, photos, 900, 1600, "", "", chain, {});
  EXPECT_EQ(r.changed, 1);
  EXPECT_EQ(r.input_tokens, 500);
  EXPECT_EQ(refitted["beats"][0]["text"], "더 긴 첫 장면");
  EXPECT_EQ(payload["beats"][0]["text"], "첫 장면");
  const auto asked = fake.requests().front().body.dump();
  EXPECT_NE(asked.find("늘린다"), std::string::npos);
  EXPECT_NE(asked.find("[beat:0]"), std::string::npos);

  // A truncated answer changes nothing but is still paid for.
  fake.script("gpt-4.1",
              {test::Outcome::answer(R"({"texts":[{"id":"intro","text":"x"}]})").truncated()});
  const auto cut = refit(tools, payload, refitted, photos, 900, 1600, "", "", chain, {});
  EXPECT_EQ(cut.changed, 0);
  // A model name in the result means a call was made, even when nothing changed.
  EXPECT_FALSE(cut.model.empty());
  // The output still held the first rewrite, so this shows that refit resets it to the payload
  // rather than leaving old text in place.
  EXPECT_EQ(refitted, payload);

  // Nothing to rewrite: no call.
  const auto before = fake.requests().size();
  EXPECT_EQ(refit(tools, nlohmann::json{{"closing", "끝"}}, refitted, photos, 900, 1600, "", "",
                  chain, {})
                .model,
            "");
  EXPECT_EQ(fake.requests().size(), before);
}

}  // namespace
}  // namespace vl::generate::fit
