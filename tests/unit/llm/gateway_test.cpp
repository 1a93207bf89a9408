#include "llm/gateway.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "contracts/ai.hpp"
#include "core/time.hpp"
#include "llm/ai_wait.hpp"
#include "llm/keys.hpp"
#include "llm/prices.hpp"
#include "llm/tokens.hpp"
#include "llm/wire.hpp"
#include "scripted_client.hpp"
#include "support/fake_provider.hpp"
#include "support/manual_clock.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::llm {
namespace {

using test::engine_error;

// A provider failure as the client hands it on: the facts read from its text.
ProviderError as_read(ProviderFailure kind, const std::string& text) {
  return ProviderError(kind, "openai", 0, text, wire::facts_of(kind, text));
}

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using test::answer;
using test::fail;

milliseconds secs(double s) {
  return milliseconds(static_cast<long long>(s * 1000));
}

std::vector<Message> prompt() {
  return {{"system", "너는 동네 가게의 블로그 글을 쓴다.", {}},
          {"user", "성수동 카페 방문기를 써 줘.", {}}};
}

double list_cost(const std::string& model, std::int64_t in, std::int64_t out) {
  const auto p = prices::find(model);
  EXPECT_TRUE(p) << model;
  return p ? p->input_cost_per_token * in + p->output_cost_per_token * out : -1;
}

// Records every sleep and lets a test look at the world while the gateway sleeps.
class HookedClock final : public Clock {
 public:
  explicit HookedClock(SysTime start) : wall_(start) {}
  SysTime now() const override { return wall_; }
  std::chrono::steady_clock::time_point steady_now() const override { return steady_; }
  void sleep_for(milliseconds d) override {
    sleeps.push_back(d);
    wall_ += d;
    steady_ += d;
    if (on_sleep) on_sleep();
  }
  std::vector<milliseconds> sleeps;
  std::function<void()> on_sleep;

 private:
  SysTime wall_;
  std::chrono::steady_clock::time_point steady_{};
};

class Gateway : public ::testing::Test {
 protected:
  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped{clock};
  test::GatewayHarness harness;
  test::ScriptedClient& client = *harness.client;
  llm::Gateway& gateway = harness.gateway;
  test::LogCapture logs;

  void all_keys() { all_keys(gateway); }
  static void all_keys(llm::Gateway& g) {
    g.keys().set_keys({{"openai", "sk-test-openai-0001"},
                       {"anthropic", "sk-ant-test-0002"},
                       {"gemini", "AIzaTestGemini0003"}});
  }
};

TEST_F(Gateway, AnswersWithReportedUsageAndListCost) {
  all_keys();
  client.script("gpt-4.1", {answer("{\"title\":\"성수\"}", Usage{100, 20})});
  llm::CompleteOptions o;
  o.json_mode = true;
  o.max_tokens = 500;
  const auto c = gateway.complete(prompt(), "gpt-4.1", o);
  EXPECT_EQ(c.text, "{\"title\":\"성수\"}");
  EXPECT_EQ(c.model, "gpt-4.1");
  EXPECT_EQ(c.input_tokens, 100);
  EXPECT_EQ(c.output_tokens, 20);
  EXPECT_DOUBLE_EQ(c.cost_usd, 100 * 2.0e-6 + 20 * 8.0e-6);
  EXPECT_EQ(c.finish_reason, "stop");
  EXPECT_FALSE(c.truncated());

  const auto calls = client.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].key, "sk-test-openai-0001");
  EXPECT_EQ(calls[0].request.temperature, 0.7);
  EXPECT_TRUE(calls[0].request.json_mode);
  EXPECT_EQ(calls[0].request.max_tokens, 500);
  EXPECT_EQ(calls[0].request.timeout, kRequestTimeout);
  EXPECT_FALSE(calls[0].request.reasoning_effort);
  ASSERT_EQ(calls[0].request.messages.size(), 2u);
  EXPECT_EQ(calls[0].request.messages[1].content, "성수동 카페 방문기를 써 줘.");
}

TEST_F(Gateway, ClientIsMadeOnceOnFirstUseAndNeverForAKeyLookup) {
  auto made_client = std::make_shared<test::ScriptedClient>();
  made_client->script("gpt-4.1", {answer("ok", Usage{1, 1})});
  std::vector<ProviderEndpoints> made;
  llm::GatewayOptions o;
  o.endpoints = {"https://openai.example/v1", "https://anthropic.example",
                 "https://gemini.example"};
  o.make_client = [&](const ProviderEndpoints& e) {
    made.push_back(e);
    return made_client;
  };
  o.env_fallback = false;

  llm::Gateway lazy(o);
  lazy.keys().set_keys({{"openai", "sk-test-openai-0001"}});
  EXPECT_TRUE(lazy.has_key("gpt-4.1"));
  EXPECT_TRUE(made.empty());
  lazy.complete(prompt(), "gpt-4.1");
  lazy.complete(prompt(), "gpt-4.1");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].openai_base_url, "https://openai.example/v1");
  EXPECT_EQ(made[0].gemini_base_url, "https://gemini.example");

  llm::Gateway warmed(o);
  warmed.warm_up();
  EXPECT_EQ(made.size(), 2u);
  warmed.keys().set_keys({{"openai", "sk-test-openai-0001"}});
  warmed.complete(prompt(), "gpt-4.1");
  EXPECT_EQ(made.size(), 2u);
}

TEST_F(Gateway, TwoGatewaysShareNoState) {
  test::GatewayHarness other;
  all_keys();
  EXPECT_FALSE(other.gateway.has_key("gpt-4.1"));

  client.script("gpt-4.1",
                {fail(ProviderFailure::rate_limit, "insufficient_quota", test::no_credits())});
  client.script("gpt-4o", {fail(ProviderFailure::timeout)});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4o"};
  engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); });
  ASSERT_EQ(gateway.credits_out().size(), 1u);
  ASSERT_TRUE(gateway.ai_wait().current().waiting);

  EXPECT_TRUE(other.gateway.credits_out().empty());
  EXPECT_FALSE(other.gateway.ai_wait().current().waiting);
  // The model demoted by the first gateway is asked first by the other.
  all_keys(other.gateway);
  other.client->script("gpt-4o", {answer("ok", Usage{1, 1})});
  other.client->script("gpt-4.1", {answer("ok", Usage{1, 1})});
  llm::CompleteOptions demoted_first;
  demoted_first.fallbacks = {"gpt-4.1"};
  EXPECT_EQ(other.gateway.complete(prompt(), "gpt-4o", demoted_first).model, "gpt-4o");
  client.script("gpt-4.1", {answer("ok", Usage{1, 1})});
  EXPECT_EQ(gateway.complete(prompt(), "gpt-4o", demoted_first).model, "gpt-4.1");
}

TEST_F(Gateway, CallerTimeoutAndLengthFinish) {
  all_keys();
  client.script("gpt-4.1", {answer("잘린 글", Usage{10, 5}, "length")});
  llm::CompleteOptions o;
  o.timeout = 45s;
  const auto c = gateway.complete(prompt(), "gpt-4.1", o);
  EXPECT_TRUE(c.truncated());
  EXPECT_EQ(client.calls().at(0).request.timeout, 45s);
}

TEST_F(Gateway, ResponseWithoutUsageIsCountedLocallyAndPriced) {
  all_keys();
  client.script("gpt-4.1-mini", {answer("성수동의 작은 카페에 다녀왔습니다.", std::nullopt, "")});
  const auto c = gateway.complete(prompt(), "gpt-4.1-mini");
  const auto in = count_tokens("너는 동네 가게의 블로그 글을 쓴다.\n성수동 카페 방문기를 써 줘.");
  const auto out = count_tokens("성수동의 작은 카페에 다녀왔습니다.");
  ASSERT_TRUE(in && out);
  EXPECT_GT(c.input_tokens, 0);
  EXPECT_GT(c.output_tokens, 0);
  EXPECT_EQ(c.input_tokens, static_cast<std::int64_t>(*in));
  EXPECT_EQ(c.output_tokens, static_cast<std::int64_t>(*out));
  EXPECT_GT(c.cost_usd, 0.0);
  EXPECT_DOUBLE_EQ(c.cost_usd, list_cost("gpt-4.1-mini", c.input_tokens, c.output_tokens));
  EXPECT_EQ(c.finish_reason, "stop");
}

TEST_F(Gateway, ModelWithoutPriceCostsZeroWithAWarning) {
  gateway.keys().set_keys({{"mistral", "mk-0000"}});
  client.script("mistral/large", {answer("ok", Usage{3, 1})});
  const auto c = gateway.complete(prompt(), "mistral/large");
  EXPECT_EQ(c.cost_usd, 0.0);
  const auto lines = logs.with_msg("비용을 계산하지 못했다");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["model"], "mistral/large");
  EXPECT_EQ(lines[0]["promptTokens"], 3);
  EXPECT_EQ(lines[0]["completionTokens"], 1);
  EXPECT_TRUE(lines[0].contains("reason"));
}

TEST_F(Gateway, FallsBackToTheNextModelWhenOneCannotAnswer) {
  all_keys();
  client.script("gpt-4.1",
                {fail(ProviderFailure::not_found, "The model `gpt-4.1` does not exist")});
  client.script("gpt-4o", {answer("대신 답합니다", Usage{50, 5})});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4o", "claude-4-sonnet-20250514"};
  const auto c = gateway.complete(prompt(), "gpt-4.1", o);
  EXPECT_EQ(c.model, "gpt-4o");
  EXPECT_DOUBLE_EQ(c.cost_usd, list_cost("gpt-4o", 50, 5));
  // Fatal errors are never retried.
  EXPECT_EQ(client.models_called(), (std::vector<std::string>{"gpt-4.1", "gpt-4o"}));
  const auto lines = logs.with_msg("폴백 모델로 응답");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["requested"], "gpt-4.1");
  EXPECT_EQ(lines[0]["used"], "gpt-4o");
  EXPECT_EQ(lines[0]["level"], "warning");
}

TEST_F(Gateway, RetriesTransientErrorsWithExponentialBackOff) {
  test::GatewayHarness half(0.5);  // jitter of half the base delay
  all_keys(half.gateway);
  auto& c = *half.client;
  c.script("gpt-4.1",
           {fail(ProviderFailure::connection, "reset; key sk-proj-ABCDEFGH12345678 used"),
            fail(ProviderFailure::server_error, "boom"), answer("됐다", Usage{5, 1})});
  const auto done = half.gateway.complete(prompt(), "gpt-4.1");
  EXPECT_EQ(done.text, "됐다");
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{secs(1.5), secs(2.5)}));
  const auto lines = logs.with_msg("LLM 재시도");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["model"], "gpt-4.1");
  EXPECT_EQ(lines[0]["attempt"], 1);
  EXPECT_EQ(lines[0]["delaySeconds"], 1.5);
  EXPECT_EQ(lines[0]["reason"], "APIConnectionError");
  EXPECT_EQ(lines[0]["detail"], "reset; key *** used");
  EXPECT_EQ(lines[1]["attempt"], 2);
  // A success clears the note written while retrying.
  EXPECT_FALSE(half.gateway.ai_wait().current().waiting);
}

TEST_F(Gateway, RetryNoteIsVisibleWhileBackingOff) {
  all_keys();
  client.script("gemini/gemini-3.5-flash",
                {fail(ProviderFailure::connection), answer("ok", Usage{1, 1})});
  auto hooked = std::make_shared<HookedClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock swap(hooked);
  std::vector<contract::AiWaitStatus> seen;
  hooked->on_sleep = [&] { seen.push_back(gateway.ai_wait().current()); };
  gateway.complete(prompt(), "gemini/gemini-3.5-flash");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].waiting);
  EXPECT_EQ(seen[0].kind, contract::AiWaitKind::busy);
  EXPECT_EQ(seen[0].attempt, 1);
  EXPECT_EQ(seen[0].message,
            "지금 AI(Google Gemini) 서버에 사용자가 몰려 응답이 늦어지고 있습니다. 자동으로 다시 "
            "시도하는 중입니다 (1번째). 멈춘 것이 아니니 조금만 기다려 주세요.");
}

TEST_F(Gateway, TimedOutModelIsTriedLastUntilItsDemotionEnds) {
  all_keys();
  const std::string gemini = "gemini/gemini-3.5-flash";
  client.script(gemini, {fail(ProviderFailure::timeout, "Request timed out."),
                         answer("gemini", Usage{1, 1})});
  client.script("gpt-4.1-mini", {answer("gpt", Usage{1, 1})});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4.1-mini"};

  EXPECT_EQ(gateway.complete(prompt(), gemini, o).model, "gpt-4.1-mini");
  // A time-out is never retried on the same model.
  EXPECT_EQ(client.models_called(), (std::vector<std::string>{gemini, "gpt-4.1-mini"}));
  EXPECT_TRUE(clock->sleeps().empty());
  ASSERT_EQ(logs.with_msg("시간 초과 — 다음 모델로").size(), 1u);
  const auto demoted = logs.with_msg("붐빈 모델을 잠시 뒤로");
  ASSERT_EQ(demoted.size(), 1u);
  EXPECT_EQ(demoted[0]["model"], gemini);
  EXPECT_EQ(demoted[0]["seconds"], 600.0);
  EXPECT_EQ(demoted[0]["reason"], "timeout");

  // The next call asks the demoted model last: the other one answers first.
  EXPECT_EQ(gateway.complete(prompt(), gemini, o).model, "gpt-4.1-mini");
  EXPECT_EQ(client.models_called().size(), 3u);

  clock->advance(599s);
  EXPECT_EQ(gateway.complete(prompt(), gemini, o).model, "gpt-4.1-mini");
  clock->advance(1s);
  EXPECT_EQ(gateway.complete(prompt(), gemini, o).model, gemini);
  EXPECT_EQ(client.models_called().back(), gemini);

  // forget_shaky empties the table at once.
  client.script(gemini, {fail(ProviderFailure::timeout), answer("gemini", Usage{1, 1})});
  gateway.complete(prompt(), gemini, o);
  gateway.forget_shaky();
  EXPECT_EQ(gateway.complete(prompt(), gemini, o).model, gemini);
}

TEST_F(Gateway, OverloadPatienceWalksTheChainFourTimesThenGivesUp) {
  all_keys();
  const std::string gemini = "gemini/gemini-3.5-flash";
  client.script(gemini, {fail(ProviderFailure::unavailable, "The model is overloaded.")});
  client.script("gpt-4.1-mini", {fail(ProviderFailure::server_error, "server had an error")});
  auto hooked = std::make_shared<HookedClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock swap(hooked);
  std::vector<contract::AiWaitStatus> seen;
  hooked->on_sleep = [&] { seen.push_back(gateway.ai_wait().current()); };

  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4.1-mini"};
  o.max_retries = 0;
  o.patience = llm::kPatience;
  const auto e = engine_error([&] { gateway.complete(prompt(), gemini, o); });
  EXPECT_EQ(e.code, "llm.unavailable");
  EXPECT_EQ(e.status_code, 503);
  EXPECT_EQ(e.message,
            "Google Gemini 서버가 지금 붐벼 답하지 않았습니다. AI 키나 인터넷 문제가 아닙니다 — "
            "몇 분 뒤 다시 시도해 주세요.");
  EXPECT_EQ(e.detail, "InternalServerError");

  EXPECT_EQ(client.count(gemini), 4);
  EXPECT_EQ(client.count("gpt-4.1-mini"), 4);
  // 30, 60 and 120 s, each spent in steps of at most 20 s with the note refreshed.
  EXPECT_EQ(hooked->sleeps,
            (std::vector<milliseconds>{20s, 10s, 20s, 20s, 20s, 20s, 20s, 20s, 20s, 20s, 20s}));
  std::vector<std::int64_t> attempts;
  for (const auto& s : seen) {
    EXPECT_TRUE(s.waiting);
    EXPECT_EQ(s.kind, contract::AiWaitKind::busy);
    attempts.push_back(s.attempt);
  }
  EXPECT_EQ(attempts, (std::vector<std::int64_t>{1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3}));
  const auto pauses = logs.with_msg("붐벼서 쉬었다가 다시");
  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[0]["round"], 1);
  EXPECT_EQ(pauses[0]["waitSeconds"], 30.0);
  EXPECT_EQ(pauses[2]["round"], 3);
  EXPECT_EQ(pauses[2]["waitSeconds"], 120.0);
}

TEST_F(Gateway, WithoutPatienceAnOverloadedChainFailsAfterOneWalk) {
  all_keys();
  client.script("gpt-4.1", {fail(ProviderFailure::unavailable)});
  client.script("gpt-4o", {fail(ProviderFailure::unavailable)});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4o"};
  o.max_retries = 0;
  EXPECT_EQ(engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); }).code,
            "llm.unavailable");
  EXPECT_EQ(client.calls().size(), 2u);
  EXPECT_TRUE(clock->sleeps().empty());
  // The switch away from the first model was noted for the shell.
  const auto note = gateway.ai_wait().current();
  EXPECT_EQ(note.kind, contract::AiWaitKind::switching);
  EXPECT_EQ(note.attempt, 0);
}

TEST_F(Gateway, BusyRetriesThatRunOutDemoteTheModel) {
  all_keys();
  client.script("gpt-4.1", {fail(ProviderFailure::unavailable)});
  client.script("gpt-4o", {answer("ok", Usage{1, 1})});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4o"};
  gateway.complete(prompt(), "gpt-4.1", o);
  EXPECT_EQ(client.count("gpt-4.1"), 4);
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{1s, 2s, 4s}));
  const auto demoted = logs.with_msg("붐빈 모델을 잠시 뒤로");
  ASSERT_EQ(demoted.size(), 1u);
  EXPECT_EQ(demoted[0]["reason"], "busy");
}

TEST_F(Gateway, PrimaryWithoutKeyAndOverloadedFallbacksIsUnavailableNotMissingKey) {
  gateway.keys().set_keys({{"gemini", "AIzaTestGemini0003"}});
  client.script("gemini/gemini-3.8-flash", {fail(ProviderFailure::unavailable)});
  client.script("gemini/gemini-3.5-flash", {fail(ProviderFailure::unavailable)});
  llm::CompleteOptions o;
  o.fallbacks = {"gemini/gemini-3.8-flash", "gemini/gemini-3.5-flash"};
  o.max_retries = 0;
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); });
  EXPECT_EQ(e.code, "llm.unavailable");
  // Named after the provider that was actually asked, not the keyless primary.
  EXPECT_EQ(e.message,
            "Google Gemini 서버가 지금 붐벼 답하지 않았습니다. AI 키나 인터넷 문제가 아닙니다 — "
            "몇 분 뒤 다시 시도해 주세요.");
  EXPECT_EQ(client.count("gpt-4.1"), 0);
}

TEST_F(Gateway, ModelWithoutKeyFailsWithoutAnyCallOrNote) {
  gateway.keys().set_keys({{"gemini", "AIzaTestGemini0003"}});
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1"); });
  EXPECT_EQ(e.code, "llm.missing_key");
  EXPECT_EQ(e.status_code, 428);
  EXPECT_EQ(e.message,
            "openai API 키가 설정되어 있지 않습니다. 설정의 AI 키 화면에서 키를 넣어 주세요.");
  EXPECT_FALSE(e.detail);
  EXPECT_TRUE(client.calls().empty());
  EXPECT_FALSE(gateway.ai_wait().current().waiting);
}

TEST_F(Gateway, TemperatureFloorForGemini3OnlyAndNeverInStreams) {
  all_keys();
  for (const char* m : {"gemini/gemini-3.5-flash", "gpt-4.1", "gemini/gemini-2.5-flash"}) {
    client.script(m, {answer("ok", Usage{1, 1})});
  }
  client.script("gemini/gemini-3.8-flash", {test::chunks({{"ok", "stop", Usage{1, 1}}})});
  llm::CompleteOptions o;
  o.temperature = 0.0;
  gateway.complete(prompt(), "gemini/gemini-3.5-flash", o);
  gateway.complete(prompt(), "gpt-4.1", o);
  gateway.complete(prompt(), "gemini/gemini-2.5-flash", o);
  llm::StreamOptions so;
  so.temperature = 0.0;
  llm::CompletionStream stream(gateway, prompt(), "gemini/gemini-3.8-flash", so);
  stream.run([](std::string_view) {});
  const auto calls = client.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].request.temperature, llm::kGemini3Floor);
  EXPECT_EQ(calls[1].request.temperature, 0.0);
  EXPECT_EQ(calls[2].request.temperature, 0.0);
  EXPECT_EQ(calls[3].kind, "stream");
  EXPECT_EQ(calls[3].request.temperature, 0.0);

  EXPECT_EQ(llm::temperature_for("gemini-3-pro", -1.0), 0.2);
  EXPECT_EQ(llm::temperature_for("gemini/gemini-3.5-flash", 0.5), 0.5);
}

TEST_F(Gateway, ReasoningEffortReachesGeminiCandidatesOnly) {
  all_keys();
  client.script("gemini/gemini-3.5-flash", {fail(ProviderFailure::bad_request, "bad")});
  client.script("gpt-4.1-mini", {answer("ok", Usage{1, 1})});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4.1-mini"};
  o.reasoning_effort = "low";
  gateway.complete(prompt(), "gemini/gemini-3.5-flash", o);
  const auto calls = client.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.reasoning_effort, "low");
  EXPECT_FALSE(calls[1].request.reasoning_effort);
}

TEST(GatewayRules, RateLimitDelays) {
  test::GatewayHarness harness(0.5);
  const auto delay = [&harness](const std::string& text, int attempt, double base = 1.0) {
    const auto e = as_read(ProviderFailure::rate_limit, text);
    return harness.gateway.rate_limit_delay(&e, attempt, base);
  };
  const std::string hint14 = R"({"error":{"details":[{"retryDelay": "14s"}]}})";
  EXPECT_DOUBLE_EQ(delay(hint14, 0), 14.5);
  EXPECT_DOUBLE_EQ(delay(R"("retryDelay": "45s")", 0), 30.5);
  EXPECT_DOUBLE_EQ(delay("retry_delay 2.5s", 2), 3.0);
  EXPECT_DOUBLE_EQ(delay("Rate limit reached for requests per min", 0), 8.5);
  EXPECT_DOUBLE_EQ(delay("Rate limit reached for requests per min", 1), 16.5);
  EXPECT_DOUBLE_EQ(delay("Rate limit reached for requests per min", 2), 24.5);
  EXPECT_DOUBLE_EQ(delay("Rate limit reached for requests per min", 5), 30.5);
  EXPECT_DOUBLE_EQ(delay(hint14, 0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(delay("", 0, 2.0), 17.0);  // 8 × 2, jitter half of 2
}

TEST_F(Gateway, RateLimitHintIsWaitedOutOnTheLastKeyedModel) {
  all_keys();
  client.script("gemini/gemini-3.5-flash", {fail(ProviderFailure::rate_limit,
                                                 R"({"retryDelay": "14s"})", test::retry_hint(14)),
                                            answer("ok", Usage{1, 1})});
  gateway.complete(prompt(), "gemini/gemini-3.5-flash");
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{14s}));
}

TEST_F(Gateway, PerMinuteLimitSwitchesAtOnceUntilTheLastKeyedModel) {
  all_keys();
  const std::vector<std::string> chain = {"gpt-4.1-mini", "claude-haiku-4-5",
                                          "gemini/gemini-3.5-flash"};
  for (const auto& m : chain) {
    client.script(m,
                  {fail(ProviderFailure::rate_limit, "Rate limit reached for requests per min")});
  }
  llm::CompleteOptions o;
  o.fallbacks = {chain[1], chain[2]};
  o.patience = llm::kPatience;  // rate limits are never waited out by passes
  const auto e = engine_error([&] { gateway.complete(prompt(), chain[0], o); });
  EXPECT_EQ(e.code, "llm.rate_limited");
  EXPECT_EQ(e.status_code, 429);
  EXPECT_EQ(e.message,
            "AI 사용 한도에 걸렸습니다 (시도: gpt-4.1-mini → claude-haiku-4-5 → "
            "gemini/gemini-3.5-flash). 키는 정상이니 잠시 뒤 다시 시도해 주세요.");
  EXPECT_EQ(e.detail, "RateLimitError");
  EXPECT_EQ(client.count(chain[0]), 1);
  EXPECT_EQ(client.count(chain[1]), 1);
  EXPECT_EQ(client.count(chain[2]), 4);
  EXPECT_EQ(clock->sleeps(), (std::vector<milliseconds>{8s, 16s, 24s}));
  ASSERT_EQ(logs.with_msg("분당 한도 — 기다리지 않고 다음 모델로").size(), 2u);
  const auto demoted = logs.with_msg("붐빈 모델을 잠시 뒤로");
  ASSERT_EQ(demoted.size(), 2u);
  EXPECT_EQ(demoted[0]["seconds"], 60.0);
  EXPECT_EQ(demoted[1]["reason"], "rate_limited");
  const auto note = gateway.ai_wait().current();
  EXPECT_EQ(note.kind, contract::AiWaitKind::rate_limit);
  EXPECT_EQ(note.attempt, 3);

  // For the next minute the two switched-away models are asked last.
  client.script(chain[2], {answer("ok", Usage{1, 1})});
  EXPECT_EQ(gateway.complete(prompt(), chain[0], o).model, chain[2]);
  EXPECT_EQ(client.models_called().back(), chain[2]);
}

struct DailyCase {
  const char* now;
  const char* when;
};

class DailyQuota : public Gateway, public ::testing::WithParamInterface<DailyCase> {};

TEST_P(DailyQuota, GeminiMessageNamesTheKoreanResetTime) {
  clock->advance(
      std::chrono::duration_cast<milliseconds>(test::at_utc(GetParam().now) - clock->now()));
  all_keys();
  const std::string gemini = "gemini/gemini-3.5-flash";
  client.script(gemini,
                {fail(ProviderFailure::rate_limit,
                      "Quota exceeded for metric: generate_content_free_tier_requests, quotaId: "
                      "GenerateRequestsPerDayPerProjectPerModel-FreeTier",
                      test::daily_quota())});
  const auto e = engine_error([&] { gateway.complete(prompt(), gemini); });
  EXPECT_EQ(e.code, "llm.rate_limited");
  EXPECT_EQ(e.status_code, 429);
  EXPECT_EQ(e.message, std::string("오늘 쓸 수 있는 Gemini 하루 한도를 다 썼습니다 (시도: "
                                   "gemini/gemini-3.5-flash). 한국 시각 ") +
                           GetParam().when + "쯤 다시 쓸 수 있습니다. 키는 정상입니다.");
  EXPECT_EQ(e.detail, "daily_quota");
  // Not retried; demoted for ten minutes.
  EXPECT_EQ(client.count(gemini), 1);
  EXPECT_TRUE(clock->sleeps().empty());
  ASSERT_EQ(logs.with_msg("일일 한도 소진 — 다음 모델로").size(), 1u);
  const auto demoted = logs.with_msg("붐빈 모델을 잠시 뒤로");
  ASSERT_EQ(demoted.size(), 1u);
  EXPECT_EQ(demoted[0]["seconds"], 600.0);
  EXPECT_EQ(demoted[0]["reason"], "daily_quota");
}

INSTANTIATE_TEST_SUITE_P(SummerAndWinter, DailyQuota,
                         ::testing::Values(DailyCase{"2026-07-15T03:00:00Z", "오늘 오후 4시"},
                                           DailyCase{"2026-01-15T10:00:00Z", "내일 오후 5시"}));

TEST_F(Gateway, DailyQuotaOfAnotherProviderHasTheGeneralMessage) {
  all_keys();
  client.script("gpt-4.1",
                {fail(ProviderFailure::rate_limit, "Rate limit reached for requests per day (RPD)",
                      test::daily_quota())});
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1"); });
  EXPECT_EQ(e.message,
            "오늘 쓸 수 있는 AI 하루 한도를 다 썼습니다 (시도: gpt-4.1). 한도가 풀린 뒤 다시 "
            "시도해 주세요. 키는 정상입니다.");
  EXPECT_EQ(e.detail, "daily_quota");
}

TEST(GatewayRules, GeminiDailyResetInKoreaTime) {
  struct Case {
    const char* now;
    const char* reset;
    const char* text;
  };
  const Case cases[] = {
      {"2026-07-15T03:00:00Z", "2026-07-15T07:00:00Z", "오늘 오후 4시"},
      {"2026-07-15T06:59:59Z", "2026-07-15T07:00:00Z", "오늘 오후 4시"},
      {"2026-07-15T07:00:00Z", "2026-07-16T07:00:00Z", "내일 오후 4시"},
      {"2026-01-15T10:00:00Z", "2026-01-16T08:00:00Z", "내일 오후 5시"},
      // Summer time starts on the second Sunday of March at 10:00 UTC …
      {"2026-03-08T09:59:00Z", "2026-03-09T07:00:00Z", "내일 오후 4시"},
      // … and ends on the first Sunday of November at 09:00 UTC.
      {"2026-11-01T08:30:00Z", "2026-11-02T08:00:00Z", "내일 오후 5시"},
      // Midnight of that Sunday is still summer time: its offset is taken eight hours later.
      {"2026-11-01T06:00:00Z", "2026-11-01T07:00:00Z", "오늘 오후 4시"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    const SysTime now = test::at_utc(c.now);
    const SysTime reset = llm::gemini_daily_reset(now);
    EXPECT_EQ(to_utc_iso(reset), *to_utc_iso(std::string_view(c.reset)));
    EXPECT_EQ(llm::korean_clock_text(reset, now), c.text);
  }
}

TEST(GatewayRules, KoreanClockText) {
  const SysTime now = test::at_utc("2026-05-01T03:00:00Z");  // 12:00 in Korea
  const auto text = [&](const char* moment) {
    return llm::korean_clock_text(test::at_utc(moment), now);
  };
  EXPECT_EQ(text("2026-05-01T00:30:00Z"), "오늘 오전 9시 30분");
  EXPECT_EQ(text("2026-05-01T03:00:00Z"), "오늘 오후 12시");
  EXPECT_EQ(text("2026-05-01T15:00:00Z"), "내일 오전 12시");
  EXPECT_EQ(text("2026-05-01T15:05:00Z"), "내일 오전 12시 5분");
  EXPECT_EQ(text("2026-05-02T14:59:00Z"), "내일 오후 11시 59분");
  EXPECT_EQ(text("2026-05-02T15:00:00Z"), "오전 12시");
  EXPECT_EQ(text("2026-04-30T14:00:00Z"), "오후 11시");
}

TEST_F(Gateway, ExhaustedCreditsSkipTheProviderAndWinOverOtherFailures) {
  all_keys();
  client.script("gpt-4.1",
                {fail(ProviderFailure::rate_limit,
                      "You exceeded your current quota (insufficient_quota)", test::no_credits())});
  client.script("gpt-4o", {answer("never", Usage{1, 1})});
  client.script("claude-4-sonnet-20250514",
                {fail(ProviderFailure::authentication, "invalid x-api-key")});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4o", "claude-4-sonnet-20250514"};
  o.patience = llm::kPatience;
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); });
  EXPECT_EQ(e.code, "llm.credits_exhausted");
  EXPECT_EQ(e.status_code, 402);
  EXPECT_EQ(e.message,
            "OpenAI 결제 크레딧이 다 떨어졌습니다. 그 AI 회사 결제 페이지에서 충전하시거나, "
            "설정의 AI 키 화면에서 다른 AI 키를 넣어 주세요.");
  EXPECT_EQ(e.detail, "openai");
  EXPECT_EQ(client.models_called(),
            (std::vector<std::string>{"gpt-4.1", "claude-4-sonnet-20250514"}));
  EXPECT_TRUE(clock->sleeps().empty());
  const auto marks = gateway.credits_out();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.begin()->first, "openai");
  EXPECT_EQ(marks.begin()->second, clock->now());
  ASSERT_EQ(logs.with_msg("결제 크레딧 소진 — 재시도하지 않는다").size(), 1u);

  // A later sighting keeps the first time; the next answer from the provider clears the mark.
  const SysTime first = clock->now();
  clock->advance(5min);
  engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); });
  EXPECT_EQ(gateway.credits_out().at("openai"), first);
  client.script("gpt-4.1", {answer("charged again", Usage{1, 1})});
  gateway.complete(prompt(), "gpt-4.1", o);
  EXPECT_TRUE(gateway.credits_out().empty());
}

TEST_F(Gateway, CreditsOfTwoProvidersAreNamedTogether) {
  all_keys();
  client.script("gpt-4.1",
                {fail(ProviderFailure::rate_limit, "insufficient_quota", test::no_credits())});
  client.script("claude-haiku-4-5",
                {fail(ProviderFailure::bad_request,
                      "Your credit balance is too low to access the API", test::no_credits())});
  llm::CompleteOptions o;
  o.fallbacks = {"claude-haiku-4-5"};
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); });
  EXPECT_EQ(e.message.substr(0, e.message.find(" 결제")), "OpenAI · Anthropic(Claude)");
  EXPECT_EQ(e.detail, "openai,anthropic");
}

TEST_F(Gateway, RejectedRequestNamesTheChainAndNeverTheKey) {
  all_keys();
  client.script("gpt-4.1",
                {fail(ProviderFailure::authentication,
                      "Incorrect API key provided: sk-test-openai-0001abcdef. You can find…")});
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1"); });
  EXPECT_EQ(e.code, "llm.rejected");
  EXPECT_EQ(e.status_code, 502);
  EXPECT_EQ(e.message,
            "AI 서버가 요청을 거부했습니다. 설정의 AI 키 화면에서 키가 맞는지 확인해 주세요. "
            "(문의할 때 알려 주세요: gpt-4.1 · AuthenticationError)");
  EXPECT_EQ(e.detail, "AuthenticationError");
  EXPECT_EQ(client.calls().size(), 1u);
}

TEST_F(Gateway, UnclassifiedErrorMovesOnAndEndsAsConnectionFailure) {
  all_keys();
  test::Step odd = fail(ProviderFailure::api_error, "socket closed");
  odd.error.reset();
  odd.plain_exception = true;
  client.script("gpt-4.1", {odd});
  client.script("gpt-4o", {fail(ProviderFailure::connection, "connection refused")});
  llm::CompleteOptions o;
  o.fallbacks = {"gpt-4o"};
  o.max_retries = 1;
  o.patience = llm::kPatience;
  const auto e = engine_error([&] { gateway.complete(prompt(), "gpt-4.1", o); });
  EXPECT_EQ(e.code, "llm.unavailable");
  EXPECT_EQ(e.message,
            "AI 서버에 연결하지 못했습니다. 인터넷 연결을 확인하시고 잠시 뒤 다시 시도해 주세요.");
  EXPECT_EQ(e.detail, "APIConnectionError");
  EXPECT_EQ(client.count("gpt-4.1"), 1);
  EXPECT_EQ(client.count("gpt-4o"), 2);  // one pass: a connection failure is not overload
  const auto lines =
      logs.with_msg("분류되지 않은 프로바이더 오류. 이 모델은 접고 다음 후보로 간다");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["model"], "gpt-4.1");
  EXPECT_EQ(lines[0]["reason"], "std::runtime_error");
}

TEST(GatewayRules, FailureClassification) {
  const auto err = [](ProviderFailure kind, const char* text) { return as_read(kind, text); };
  EXPECT_FALSE(llm::busy(nullptr));
  EXPECT_FALSE(llm::credits_gone(nullptr));
  EXPECT_FALSE(llm::daily_quota_gone(nullptr));

  const auto a = err(ProviderFailure::unavailable, "");
  const auto b =
      err(ProviderFailure::api_error, "This model is currently experiencing high demand.");
  const auto c = err(ProviderFailure::api_error, "Overloaded");
  const auto d = err(ProviderFailure::api_error, "Error code: 503 - upstream");
  const auto f = err(ProviderFailure::api_error, "HTTP503");
  const auto g = err(ProviderFailure::rate_limit, "slow down");
  const auto h = err(ProviderFailure::connection, "Service Unavailable");
  for (const std::exception* e : {&a, &b, &c, &d, &h}) EXPECT_TRUE(llm::busy(e)) << e->what();
  for (const std::exception* e : {&f, &g}) EXPECT_FALSE(llm::busy(e)) << e->what();

  const auto credits1 = err(ProviderFailure::rate_limit, "code: INSUFFICIENT_QUOTA");
  const auto credits2 = err(ProviderFailure::bad_request, "Your Credit Balance Is Too Low");
  EXPECT_TRUE(llm::credits_gone(&credits1));
  EXPECT_TRUE(llm::credits_gone(&credits2));
  EXPECT_FALSE(llm::credits_gone(&g));

  const auto day1 = err(ProviderFailure::rate_limit, "limit per_day reached");
  const auto day2 = err(ProviderFailure::rate_limit, "Daily limit");
  const auto day3 = err(ProviderFailure::rate_limit, "RPD: 250");
  const auto not_day = err(ProviderFailure::api_error, "daily maintenance");
  const auto rpdx = err(ProviderFailure::rate_limit, "RPDX");
  for (const std::exception* e : {&day1, &day2, &day3}) {
    EXPECT_TRUE(llm::daily_quota_gone(e)) << e->what();
  }
  EXPECT_FALSE(llm::daily_quota_gone(&not_day));
  EXPECT_FALSE(llm::daily_quota_gone(&rpdx));
}

// The rules read the kind and the facts only: the text of the error plays no part.
TEST(GatewayRules, RulesReadTheKindAndFactsNotTheText) {
  struct Case {
    ProviderFailure kind;
    FailureFacts facts;
    bool busy;
    bool credits;
    bool daily;
  };
  const Case cases[] = {
      {ProviderFailure::unavailable, {}, true, false, false},
      {ProviderFailure::timeout, {}, true, false, false},
      {ProviderFailure::server_error, {}, true, false, false},
      {ProviderFailure::api_error, {}, false, false, false},
      {ProviderFailure::connection, {}, false, false, false},
      {ProviderFailure::rate_limit, {}, false, false, false},
      {ProviderFailure::bad_request, {true, Quota::none, std::nullopt}, true, false, false},
      {ProviderFailure::bad_request, test::no_credits(), false, true, false},
      {ProviderFailure::rate_limit, test::daily_quota(), false, false, true},
      // A daily quota is a kind of rate limit: the fact alone does not make one.
      {ProviderFailure::api_error, test::daily_quota(), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_text(c.kind));
    // Words the providers use for overload and quotas, which must not count here.
    const ProviderError e(c.kind, "openai", 0, "overloaded, insufficient_quota, per day", c.facts);
    EXPECT_EQ(llm::busy(&e), c.busy);
    EXPECT_EQ(llm::credits_gone(&e), c.credits);
    EXPECT_EQ(llm::daily_quota_gone(&e), c.daily);
  }
  // Nor does the text of an exception that is no provider failure.
  const std::runtime_error plain("The model is overloaded (insufficient_quota, per day)");
  EXPECT_FALSE(llm::busy(&plain));
  EXPECT_FALSE(llm::credits_gone(&plain));
  EXPECT_FALSE(llm::daily_quota_gone(&plain));
}

TEST_F(Gateway, StreamYieldsPiecesInOrderWithUsageAtTheEnd) {
  all_keys();
  client.script("gpt-4.1", {test::chunks({{"안녕", std::nullopt, std::nullopt},
                                          {"", std::nullopt, std::nullopt},
                                          {"하세요", std::nullopt, std::nullopt},
                                          {"", "stop", Usage{12, 3}}})});
  llm::CompletionStream stream(gateway, prompt(), "gpt-4.1");
  try {
    stream.result();
    ADD_FAILURE() << "result before the end";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "스트림을 끝까지 소비한 뒤에 result 를 읽어야 한다");
  }
  std::vector<std::string> pieces;
  stream.run([&](std::string_view p) { pieces.emplace_back(p); });
  EXPECT_EQ(pieces, (std::vector<std::string>{"안녕", "하세요"}));
  const auto& r = stream.result();
  EXPECT_EQ(r.text, "안녕하세요");
  EXPECT_EQ(r.model, "gpt-4.1");
  EXPECT_EQ(r.input_tokens, 12);
  EXPECT_EQ(r.output_tokens, 3);
  EXPECT_DOUBLE_EQ(r.cost_usd, list_cost("gpt-4.1", 12, 3));
  EXPECT_EQ(r.finish_reason, "stop");
  const auto call = client.calls().at(0);
  EXPECT_EQ(call.kind, "stream");
  EXPECT_FALSE(call.request.json_mode);
  EXPECT_FALSE(call.request.reasoning_effort);
  EXPECT_THROW(stream.run([](std::string_view) {}), std::logic_error);
}

TEST_F(Gateway, StreamWithoutUsageCountsItsText) {
  all_keys();
  client.script(
      "gpt-4.1",
      {test::chunks({{"오늘은 ", std::nullopt, std::nullopt}, {"맑음", "length", std::nullopt}})});
  llm::CompletionStream stream(gateway, prompt(), "gpt-4.1");
  stream.run([](std::string_view) {});
  EXPECT_EQ(stream.result().output_tokens, static_cast<std::int64_t>(*count_tokens("오늘은 맑음")));
  EXPECT_GT(stream.result().input_tokens, 0);
  EXPECT_GT(stream.result().cost_usd, 0.0);
  EXPECT_TRUE(stream.result().truncated());
}

TEST_F(Gateway, StreamMovesOnWhenOneCannotOpenButNeverAfterThePieceHasGone) {
  all_keys();
  client.script("gpt-4.1", {fail(ProviderFailure::unavailable)});
  client.script("gpt-4o",
                {test::chunks({{"가", std::nullopt, std::nullopt}, {"나", "stop", Usage{4, 2}}})});
  llm::StreamOptions o;
  o.fallbacks = {"gpt-4o"};
  o.max_retries = 1;
  llm::CompletionStream stream(gateway, prompt(), "gpt-4.1", o);
  std::string text;
  stream.run([&](std::string_view p) { text += p; });
  EXPECT_EQ(text, "가나");
  EXPECT_EQ(stream.result().model, "gpt-4o");
  EXPECT_EQ(client.count("gpt-4.1"), 2);
  EXPECT_FALSE(gateway.ai_wait().current().waiting);

  // A failure in mid-stream reaches the caller unchanged, masked, and nothing else is asked.
  test::Step broken = test::chunks({{"첫 조각", std::nullopt, std::nullopt}});
  broken.error = ProviderFailure::connection;
  broken.error_text = "stream cut; key sk-proj-ABCDEFGH12345678";
  client.script("gpt-4.1", {broken});
  const auto before = client.calls().size();
  llm::CompletionStream second(gateway, prompt(), "gpt-4.1", o);
  std::vector<std::string> pieces;
  try {
    second.run([&](std::string_view p) { pieces.emplace_back(p); });
    ADD_FAILURE() << "no failure";
  } catch (const ProviderError& e) {
    EXPECT_EQ(e.kind, ProviderFailure::connection);
    EXPECT_EQ(std::string(e.what()), "stream cut; key ***");
  }
  EXPECT_EQ(pieces, (std::vector<std::string>{"첫 조각"}));
  EXPECT_EQ(client.calls().size(), before + 1);
  EXPECT_THROW(second.result(), std::logic_error);

  // So does the consumer's own failure.
  client.script("gpt-4.1", {test::chunks({{"a", std::nullopt, std::nullopt}})});
  llm::CompletionStream third(gateway, prompt(), "gpt-4.1", o);
  EXPECT_THROW(third.run([](std::string_view) { throw std::out_of_range("client gone"); }),
               std::out_of_range);
}

TEST_F(Gateway, StreamThatNeverOpensRaisesLikeACompletion) {
  gateway.keys().set_keys({{"openai", "sk-test-openai-0001"}});
  client.script("gpt-4.1", {fail(ProviderFailure::rate_limit, "per min")});
  llm::StreamOptions o;
  o.fallbacks = {"gpt-4o"};
  client.script("gpt-4o", {fail(ProviderFailure::rate_limit, "per min")});
  llm::CompletionStream stream(gateway, prompt(), "gpt-4.1", o);
  const auto e = engine_error([&] { stream.run([](std::string_view) {}); });
  EXPECT_EQ(e.code, "llm.rate_limited");
  // No switching on rate limits in streams: each model waits its retries out.
  EXPECT_EQ(client.count("gpt-4.1"), 4);
  EXPECT_EQ(client.count("gpt-4o"), 4);
}

TEST_F(Gateway, EmbeddingsOfNothingCostNothing) {
  const auto b = gateway.embed({}, "text-embedding-3-small");
  EXPECT_TRUE(b.vectors.empty());
  EXPECT_EQ(b.prompt_tokens, 0);
  EXPECT_EQ(b.cost_usd, 0.0);
  EXPECT_TRUE(client.calls().empty());
}

TEST_F(Gateway, EmbeddingsAnswerInInputOrderWithCost) {
  all_keys();
  client.script("text-embedding-3-small", {test::vectors({{0.1f, 0.2f}, {0.3f, 0.4f}}, 7)});
  const auto b = gateway.embed({"가", "나"}, "text-embedding-3-small");
  ASSERT_EQ(b.vectors.size(), 2u);
  EXPECT_EQ(b.vectors[1], (std::vector<float>{0.3f, 0.4f}));
  EXPECT_EQ(b.prompt_tokens, 7);
  EXPECT_DOUBLE_EQ(b.cost_usd, 7 * 2.0e-8);
  EXPECT_EQ(client.calls().at(0).texts, (std::vector<std::string>{"가", "나"}));
}

TEST_F(Gateway, EmbeddingFailuresAreClassifiedLikeCompletions) {
  const std::string m = "text-embedding-3-small";
  EXPECT_EQ(engine_error([&] { gateway.embed({"x"}, m); }).code, "llm.missing_key");
  all_keys();

  client.script(m, {fail(ProviderFailure::rate_limit, "insufficient_quota", test::no_credits())});
  auto e = engine_error([&] { gateway.embed({"x"}, m); });
  EXPECT_EQ(e.code, "llm.credits_exhausted");
  EXPECT_EQ(client.count(m), 1);

  client.script(m, {fail(ProviderFailure::authentication, "bad key")});
  e = engine_error([&] { gateway.embed({"x"}, m); });
  EXPECT_EQ(e.code, "llm.rejected");
  EXPECT_NE(e.message.find("(문의할 때 알려 주세요: text-embedding-3-small · AuthenticationError)"),
            std::string::npos);

  client.script(m, {fail(ProviderFailure::rate_limit, "Rate limit reached for requests per min")});
  const auto slept = clock->sleeps().size();
  e = engine_error([&] { gateway.embed({"x"}, m); });
  EXPECT_EQ(e.code, "llm.rate_limited");
  EXPECT_EQ(e.message,
            "AI 사용 한도에 걸렸습니다 (시도: text-embedding-3-small). 키는 정상이니 잠시 뒤 다시 "
            "시도해 주세요.");
  const auto sleeps = clock->sleeps();
  EXPECT_EQ(std::vector<milliseconds>(sleeps.begin() + slept, sleeps.end()),
            (std::vector<milliseconds>{1s, 2s, 4s}));
  const auto lines = logs.with_msg("임베딩 재시도");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["attempt"], 1);
  EXPECT_EQ(lines[0]["reason"], "RateLimitError");
  // Embeddings neither note nor clear the AI-wait record.
  EXPECT_FALSE(gateway.ai_wait().current().waiting);

  client.script(m, {fail(ProviderFailure::connection, "refused")});
  EXPECT_EQ(engine_error([&] { gateway.embed({"x"}, m, 0); }).code, "llm.unavailable");
}

// An embedding has no chain to move along: what makes a chat model give way only backs it off.
TEST_F(Gateway, EmbeddingsBackOffWhereChatModelsGiveWay) {
  all_keys();
  const std::string m = "text-embedding-3-small";
  struct Case {
    const char* name;
    test::Step step;
    const char* code;
    const char* detail;
  };
  const Case cases[] = {
      {"time-out", fail(ProviderFailure::timeout, "Request timed out."), "llm.unavailable",
       "Timeout"},
      {"rate-limit hint",
       fail(ProviderFailure::rate_limit, R"("retryDelay": "14s")", test::retry_hint(14)),
       "llm.rate_limited", "RateLimitError"},
      {"daily quota", fail(ProviderFailure::rate_limit, "per day", test::daily_quota()),
       "llm.rate_limited", "daily_quota"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client.script(m, {c.step});
    const int asked = client.count(m);
    const auto slept = clock->sleeps().size();
    const auto e = engine_error([&] { gateway.embed({"x"}, m); });
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.detail, c.detail);
    EXPECT_EQ(client.count(m) - asked, 4);
    const auto sleeps = clock->sleeps();
    EXPECT_EQ(std::vector<milliseconds>(sleeps.begin() + slept, sleeps.end()),
              (std::vector<milliseconds>{1s, 2s, 4s}));
  }
  EXPECT_EQ(logs.with_msg("임베딩 재시도").size(), 9u);
  EXPECT_TRUE(logs.with_msg("LLM 재시도").empty());
  EXPECT_TRUE(logs.with_msg("붐빈 모델을 잠시 뒤로").empty());
  EXPECT_FALSE(gateway.ai_wait().current().waiting);
}

// The gateway over the real client and the loopback fake, for answers as a provider sends them.
class GatewayOverWire : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.start();
    gateway.keys().set_keys({{"openai", "sk-test-openai-0001"},
                             {"anthropic", "sk-ant-test-0002"},
                             {"gemini", "AIzaTestGemini0003"}});
  }

  llm::GatewayOptions options() {
    llm::GatewayOptions o;
    o.make_client = [this](const ProviderEndpoints&) {
      return std::shared_ptr<ProviderClient>(make_http_client(fake.endpoints()));
    };
    o.jitter = [] { return 0.0; };
    o.env_fallback = false;
    return o;
  }

  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped{clock};
  test::FakeProvider fake;
  llm::Gateway gateway{options()};
};

// A 200 answer in a provider's words that is no success of the call it answers.
struct HollowAnswer {
  std::string model;
  std::string body;
};

// A hollow answer is retried like any failure of no known kind, then fails the call: never an
// empty success.
TEST_F(GatewayOverWire, HollowAnswersEndAsUnavailable) {
  const HollowAnswer completions[] = {
      {"gpt-4.1-mini", R"({"choices":[]})"},
      {"gpt-4.1-mini", R"({"error":{"message":"Something happened"}})"},
      {"gpt-4.1-mini", "not json"},
      {"claude-haiku-4-5", "{}"},
      {"gemini/gemini-2.5-flash",
       R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})"},
  };
  for (const auto& c : completions) {
    SCOPED_TRACE("complete " + c.model + " " + c.body);
    fake.clear();
    fake.set_default(test::Outcome::raw(200, c.body));
    const auto e = engine_error([&] { gateway.complete(prompt(), c.model); });
    EXPECT_EQ(e.code, "llm.unavailable");
    EXPECT_EQ(e.detail, "APIError");
    EXPECT_EQ(fake.requests().size(), 4u);
  }

  const HollowAnswer streams[] = {
      {"gpt-4.1-mini", "data: [DONE]\n\n"},
      {"claude-haiku-4-5", "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
      {"gemini/gemini-2.5-flash", "data: {}\n\n"},
  };
  for (const auto& c : streams) {
    SCOPED_TRACE("stream " + c.model + " " + c.body);
    fake.clear();
    fake.set_default(test::Outcome::raw(200, c.body, "text/event-stream"));
    llm::CompletionStream stream(gateway, prompt(), c.model);
    std::string pieces;
    const auto e = engine_error([&] { stream.run([&](std::string_view p) { pieces += p; }); });
    EXPECT_EQ(e.code, "llm.unavailable");
    EXPECT_EQ(e.detail, "APIError");
    EXPECT_EQ(pieces, "");
    EXPECT_EQ(fake.requests().size(), 4u);
  }

  const HollowAnswer embeddings[] = {
      {"text-embedding-3-small", R"({"object":"list","data":[]})"},
      {"text-embedding-3-small", R"({"data":[{"index":0,"embedding":[]},{"index":1}]})"},
      {"gemini/gemini-embedding-001", R"({"embeddings":[{"values":["x"]},{"values":[1]}]})"},
  };
  for (const auto& c : embeddings) {
    SCOPED_TRACE("embed " + c.model + " " + c.body);
    fake.clear();
    fake.set_default(test::Outcome::raw(200, c.body));
    const auto e = engine_error([&] { gateway.embed({"가", "나"}, c.model); });
    EXPECT_EQ(e.code, "llm.unavailable");
    EXPECT_EQ(e.detail, "APIError");
    EXPECT_EQ(fake.requests().size(), 4u);
  }
}

TEST_F(Gateway, ImageMessageRefusesLabelsOfAnotherCountBeforeReadingAnyPhoto) {
  try {
    llm::image_message("사진을 분류해 줘", {"/no/such/a.jpg", "/no/such/b.jpg"}, "user",
                       std::vector<std::string>{"사진 1"});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "labels 와 images 의 수가 다르다");
  }
  EXPECT_TRUE(logs.with_msg("사진을 손보지 못해 보내지 않는다").empty());
}

TEST(AiWait, NotesAndStaleness) {
  auto clock = std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped(clock);
  AiWait wait;
  EXPECT_FALSE(wait.current().waiting);
  EXPECT_FALSE(wait.current().kind);

  wait.note_retry("OpenAI", 2, true);
  auto s = wait.current();
  EXPECT_TRUE(s.waiting);
  EXPECT_EQ(s.kind, contract::AiWaitKind::rate_limit);
  EXPECT_EQ(s.attempt, 2);
  EXPECT_EQ(s.since, "2026-07-15T03:00:00.000+00:00");
  EXPECT_EQ(s.message,
            "AI(OpenAI) 사용 한도에 잠깐 걸려, 한도가 풀리면 자동으로 다시 시도합니다. 멈춘 것이 "
            "아니니 조금만 기다려 주세요.");

  clock->advance(30s);
  wait.note_switch("Google Gemini");
  s = wait.current();
  EXPECT_EQ(s.kind, contract::AiWaitKind::switching);
  EXPECT_EQ(s.attempt, 0);
  EXPECT_EQ(s.since, "2026-07-15T03:00:00.000+00:00");  // the episode's start is kept
  EXPECT_EQ(s.message,
            "AI(Google Gemini) 서버가 붐벼 응답이 없어, 다른 AI 모델로 바꿔 이어서 하는 "
            "중입니다. 멈춘 것이 아니니 조금만 기다려 주세요.");

  clock->advance(90s);
  EXPECT_TRUE(wait.current().waiting);
  clock->advance(1s);
  EXPECT_FALSE(wait.current().waiting);

  wait.clear();
  wait.note_retry("AI", 1, false);
  EXPECT_EQ(wait.current().since, to_utc_iso(clock->now()));
  wait.clear();
  EXPECT_FALSE(wait.current().waiting);
}

TEST(Prices, ShippedFileCoversEveryRoutedModel) {
  for (const char* m :
       {"gpt-4.1", "gpt-4.1-mini", "gpt-4o", "gpt-4o-mini", "claude-haiku-4-5",
        "claude-4-sonnet-20250514", "gemini/gemini-3.5-flash", "gemini/gemini-3.5-flash-lite",
        "gemini/gemini-3.8-flash", "text-embedding-3-small"}) {
    SCOPED_TRACE(m);
    const auto p = prices::find(m);
    ASSERT_TRUE(p);
    EXPECT_GT(p->input_cost_per_token, 0.0);
    EXPECT_LT(p->input_cost_per_token, 1e-4);
  }
  // Lookups ignore letter case and the routing prefix.
  EXPECT_TRUE(prices::find("GPT-4.1"));
  EXPECT_TRUE(prices::find("gemini-3.5-flash") || prices::find("gemini/gemini-3.5-flash"));
  EXPECT_DOUBLE_EQ(*prices::cost("gpt-4o-mini", 1000, 100), 1000 * 1.5e-7 + 100 * 6.0e-7);
  EXPECT_FALSE(prices::cost("unknown-model", 1, 1));
}

}  // namespace
}  // namespace vl::llm
