#include <gtest/gtest.h>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "db/repo/settings.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "llm/models.hpp"
#include "platform/system.hpp"
#include "scripted_client.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::llm {
namespace {

using test::engine_error;

using Strings = std::vector<std::string>;

class Keys : public ::testing::Test {
 protected:
  KeyStore keys{false};
};

TEST_F(Keys, EmptyValueRemovesOneKeyAndLeavesTheOthers) {
  EXPECT_EQ(keys.set_keys({{"openai", "sk-a-0001"}, {"gemini", "AIza-0002"}, {"anthropic", "x"}}),
            (Strings{"anthropic", "gemini", "openai"}));
  EXPECT_EQ(keys.set_keys({{"gemini", ""}}), (Strings{"anthropic", "openai"}));
  EXPECT_FALSE(keys.get_key("gemini"));
  EXPECT_EQ(keys.get_key("openai"), "sk-a-0001");
  // Providers not named stay as they are.
  EXPECT_EQ(keys.set_keys({{"mistral", "m-1"}}), (Strings{"anthropic", "mistral", "openai"}));
  keys.clear();
  EXPECT_TRUE(keys.configured_providers().empty());
}

TEST_F(Keys, ProviderIdsIgnoreCaseAndBlanksAndKeysAreTrimmed) {
  keys.set_keys({{" OpenAI ", "  sk-trim-0001\n"}});
  EXPECT_EQ(keys.get_key("openai"), "sk-trim-0001");
  EXPECT_EQ(keys.get_key(" OPENAI"), "sk-trim-0001");
  EXPECT_EQ(keys.configured_providers(), (Strings{"openai"}));
  keys.set_keys({{"OPENAI", " "}});
  EXPECT_FALSE(keys.get_key("openai"));
}

TEST_F(Keys, KeyWithBlanksOrControlCharactersInsideIsRefusedAndNothingIsStored) {
  keys.set_keys({{"anthropic", "sk-ant-keep"}});
  for (const char* bad : {"sk-abc def", "sk-abc\tdef", "sk-abc\r\nX-Evil: 1", "sk-abc\x7f",
                          "sk-abc\u00a0def", "sk-abc\u200bdef", "sk-abc\u3000def"}) {
    SCOPED_TRACE(bad);
    const auto e = engine_error([&] {
      keys.set_keys({{"openai", "sk-good-0001"}, {"gemini", bad}});
    });
    EXPECT_EQ(e.code, "settings.invalid_key");
    EXPECT_EQ(e.status_code, 422);
    EXPECT_EQ(e.detail, "provider=gemini");
    EXPECT_EQ(e.message.find("sk-"), std::string::npos);
    // The whole call is refused: the good key of the same call is not stored either.
    EXPECT_EQ(keys.configured_providers(), (Strings{"anthropic"}));
  }
  EXPECT_EQ(engine_error([&] { keys.set_keys({{"  ", "sk-x"}}); }).status_code, 422);
}

TEST_F(Keys, EnvironmentFallbackOnlyInADevelopmentRun) {
  platform::setenv_str("OPENAI_API_KEY", "  sk-from-env-0001 ");
  llm::GatewayOptions packaged_rule;
  packaged_rule.env_fallback = false;
  llm::Gateway packaged(packaged_rule);
  EXPECT_FALSE(packaged.keys().env_fallback());
  EXPECT_FALSE(packaged.keys().get_key("openai"));
  EXPECT_TRUE(packaged.keys().configured_providers().empty());
  EXPECT_FALSE(packaged.has_key("gpt-4.1"));

  llm::GatewayOptions development_run;
  development_run.env_fallback = true;
  llm::Gateway development(development_run);
  KeyStore& from_env = development.keys();
  EXPECT_EQ(from_env.get_key("openai"), "sk-from-env-0001");
  EXPECT_EQ(from_env.configured_providers(), (Strings{"openai"}));
  EXPECT_TRUE(development.has_key("gpt-4.1"));
  // An injected key wins over the environment.
  from_env.set_keys({{"openai", "sk-injected-0002"}});
  EXPECT_EQ(from_env.get_key("openai"), "sk-injected-0002");
  from_env.clear();
  platform::setenv_str("OPENAI_API_KEY", " ");
  EXPECT_FALSE(from_env.get_key("openai"));
  EXPECT_EQ(key_env_name("gemini"), "GEMINI_API_KEY");
  EXPECT_EQ(key_env_name("anthropic"), "ANTHROPIC_API_KEY");
  EXPECT_FALSE(key_env_name("mistral"));
  // Without a choice the build's rule holds.
  EXPECT_EQ(llm::GatewayOptions{}.env_fallback, !kPackagedBuild);
}

class Models : public ::testing::Test {
 protected:
  test::GatewayHarness harness;
  KeyStore& keys = harness.gateway.keys();
  test::MigratedDb m;
  db::Db& db = m.db;
};

TEST_F(Models, ResolveUsesANonEmptyOverrideElseTheDefault) {
  EXPECT_EQ(models::setting_key("writing"), "models.writing");
  EXPECT_EQ(models::resolve(db, "writing"), "gpt-4.1");
  EXPECT_EQ(models::resolve(db, "outline"), "gpt-4.1-mini");
  EXPECT_EQ(models::resolve(db, "vision"), "gemini/gemini-3.5-flash");
  EXPECT_EQ(models::resolve(db, "embedding"), "text-embedding-3-small");
  models::set_model(db, "writing", "claude-4-sonnet-20250514");
  EXPECT_EQ(db::repo::settings::get_value(db, "models.writing"), "claude-4-sonnet-20250514");
  EXPECT_EQ(models::resolve(db, "writing"), "claude-4-sonnet-20250514");
  models::set_model(db, "writing", "");
  EXPECT_EQ(models::resolve(db, "writing"), "gpt-4.1");
  try {
    models::resolve(db, "poetry");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "알 수 없는 역할: poetry");
  }
}

TEST_F(Models, ChainKeepsTheKeylessPrimaryAndOnlyKeyedFallbacks) {
  EXPECT_EQ(models::chain(db, "writing", keys), (Strings{"gpt-4.1"}));
  keys.set_keys({{"gemini", "AIza-only-0001"}});
  EXPECT_EQ(models::chain(db, "writing", keys),
            (Strings{"gpt-4.1", "gemini/gemini-3.8-flash", "gemini/gemini-3.5-flash",
                     "gemini/gemini-3.5-flash-lite"}));
  EXPECT_EQ(models::require_key(db, "writing", keys), "gpt-4.1");

  keys.set_keys({{"openai", "sk-0002"}, {"anthropic", "sk-ant-0003"}});
  EXPECT_EQ(models::chain(db, "vision", keys),
            (Strings{"gemini/gemini-3.5-flash", "gemini/gemini-3.5-flash-lite", "gpt-4.1-mini",
                     "claude-haiku-4-5", "gemini/gemini-3.8-flash"}));
  EXPECT_EQ(models::chain(db, "embedding", keys), (Strings{"text-embedding-3-small"}));
}

TEST_F(Models, OverriddenPrimaryIsNotRepeatedAmongFallbacks) {
  keys.set_keys({{"gemini", "AIza-0001"}, {"openai", "sk-0002"}, {"anthropic", "sk-ant-3"}});
  models::set_model(db, "writing", "gemini/gemini-3.8-flash");
  EXPECT_EQ(models::chain(db, "writing", keys),
            (Strings{"gemini/gemini-3.8-flash", "gpt-4o", "claude-4-sonnet-20250514",
                     "gemini/gemini-3.5-flash", "gemini/gemini-3.5-flash-lite"}));
}

TEST_F(Models, RequireKeyWithNoKeyAnywhereNamesTheDefaultsProvider) {
  auto e = engine_error([&] { models::require_key(db, "writing", keys); });
  EXPECT_EQ(e.code, "llm.missing_key");
  EXPECT_EQ(e.status_code, 428);
  EXPECT_EQ(e.message,
            "openai API 키가 설정되어 있지 않습니다. 설정의 AI 키 화면에서 키를 넣어 주세요.");
  EXPECT_EQ(e.detail, "role=writing model=gpt-4.1");
  e = engine_error([&] { models::require_key(db, "vision", keys); });
  EXPECT_EQ(e.message.substr(0, e.message.find(' ')), "gemini");
  EXPECT_EQ(e.detail, "role=vision model=gemini/gemini-3.5-flash");
}

TEST_F(Models, GeminiOnlyOwnerIsServedByAGeminiModel) {
  keys.set_keys({{"gemini", "AIza-only-0001"}});
  harness.client->script("gemini/gemini-3.8-flash", {test::answer("안녕하세요", Usage{3, 2})});
  const auto chain = models::chain(db, "writing", keys);
  llm::CompleteOptions o;
  o.fallbacks = Strings(chain.begin() + 1, chain.end());
  const auto c =
      harness.gateway.complete({{"user", "글", {}}}, models::require_key(db, "writing", keys), o);
  EXPECT_EQ(c.model, "gemini/gemini-3.8-flash");
  EXPECT_EQ(harness.client->models_called(), (Strings{"gemini/gemini-3.8-flash"}));
  EXPECT_EQ(harness.client->calls().at(0).key, "AIza-only-0001");
}

TEST(ModelTables, ProbeModels) {
  EXPECT_EQ(models::probe_model("openai"), "gpt-4.1-mini");
  EXPECT_EQ(models::probe_model("anthropic"), "claude-haiku-4-5");
  EXPECT_EQ(models::probe_model("gemini"), "gemini/gemini-3.5-flash-lite");
  EXPECT_FALSE(models::probe_model("mistral"));
  EXPECT_EQ(models::kProbeRetries, 2);
  EXPECT_TRUE(models::fallbacks("embedding").empty());
  EXPECT_EQ(models::default_model("outline"), "gpt-4.1-mini");
}

}  // namespace
}  // namespace vl::llm
