// The model gateway as the shell reaches it: the real engine binary, its providers pointed at the
// loopback fake through the base-URL variables.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "support/engine_process.hpp"
#include "support/fake_provider.hpp"
#include "text/regex.hpp"

namespace vl::test {
namespace {

using namespace std::chrono_literals;

// The shared libraries mapped into a running process.
std::string mapped_files(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class AiThroughEngine : public ::testing::Test {
 protected:
  AiThroughEngine()
      : provider(started()), engine(EngineProcess::Options{.env = provider.environment()}) {}

  static FakeProvider& started() {
    static FakeProvider* fake = [] {
      auto* f = new FakeProvider;
      f->start();
      return f;
    }();
    fake->clear();
    return *fake;
  }

  json post(const std::string& path, const json& body) {
    auto r = engine.client().Post(path, body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return {};
    EXPECT_EQ(r->status, 200) << r->body;
    return json::parse(r->body);
  }

  json test_key(const std::string& provider_id) {
    return post("/settings/keys/test", {{"provider", provider_id}});
  }

  void set_key(const std::string& provider_id, const std::string& key) {
    post("/settings/keys", {{"keys", {{provider_id, key}}}});
  }

  FakeProvider& provider;
  EngineProcess engine;
};

TEST_F(AiThroughEngine, InjectedKeyIsTestedWithOneProbePricedFromTheTable) {
  // Neither the HTTPS nor the image library is loaded before the first call needs it.
  EXPECT_EQ(mapped_files(engine.handshake().pid).find("libcurl"), std::string::npos);
  EXPECT_EQ(mapped_files(engine.handshake().pid).find("libvips"), std::string::npos);
  set_key("openai", "sk-e2e-openai-0001");
  provider.script("gpt-4.1-mini", {Outcome::answer("p", {8, 1})});

  const json j = test_key("openai");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["model"], "gpt-4.1-mini");
  EXPECT_EQ(j["errorCode"], nullptr);
  // gpt-4.1-mini lists at $0.40 and $1.60 per million tokens.
  EXPECT_DOUBLE_EQ(j["costUsd"].get<double>(), 8 * 0.4e-6 + 1 * 1.6e-6);

  const auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer sk-e2e-openai-0001");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, json::parse(R"({"model":"gpt-4.1-mini",
      "messages":[{"role":"user","content":"ping"}],
      "temperature":0.0,"max_completion_tokens":1})"))
      << seen[0].body.dump();
  EXPECT_NE(mapped_files(engine.handshake().pid).find("libcurl"), std::string::npos);
}

TEST_F(AiThroughEngine, EmptyAnswerIsNoProofOfAKey) {
  set_key("openai", "sk-e2e-openai-0001");
  provider.set_default(Outcome::raw(200, R"({"choices":[]})"));

  const json j = test_key("openai");
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.unavailable");
  EXPECT_EQ(j["costUsd"], 0.0);
  EXPECT_EQ(provider.requests().size(), 3u) << "retried like any failure of no known kind";
}

TEST_F(AiThroughEngine, PerMinuteLimitIsRetriedWithAWaitNoteAndThenAnswered) {
  set_key("gemini", "AIzaE2eGeminiKey0000001");
  provider.script("gemini-3.5-flash-lite",
                  {Outcome::rate_limited(1), Outcome::rate_limited(1), Outcome::rate_limited(1)});

  auto answer = std::async(std::launch::async, [&] { return test_key("gemini"); });
  ASSERT_TRUE(provider.wait_for_requests(1, 10s));
  json note = json::object();
  for (int i = 0; i < 100 && note.value("waiting", false) != true; ++i) {
    std::this_thread::sleep_for(20ms);
    note = json::parse(engine.client().Get("/ai/wait")->body);
  }
  EXPECT_EQ(note["waiting"], true);
  EXPECT_EQ(note["kind"], "rate_limit");
  EXPECT_EQ(note["message"],
            "AI(Google Gemini) 사용 한도에 잠깐 걸려, 한도가 풀리면 자동으로 다시 시도합니다. "
            "멈춘 것이 아니니 조금만 기다려 주세요.");

  const json j = answer.get();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.rate_limited");
  EXPECT_EQ(
      j["message"],
      "AI 사용 한도에 걸렸습니다 (시도: gemini/gemini-3.5-flash-lite). 키는 정상이니 잠시 뒤 다시 "
      "시도해 주세요.");
  EXPECT_EQ(provider.requests().size(), 3u);
}

TEST_F(AiThroughEngine, DailyQuotaNamesTheKoreanResetTime) {
  set_key("gemini", "AIzaE2eGeminiKey0000001");
  provider.script("gemini-3.5-flash-lite", {Outcome::daily_quota()});

  const json j = test_key("gemini");
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.rate_limited");
  // Gemini's day ends at midnight Pacific time: 4 or 5 p.m. in Korea, depending on US summer time.
  static const text::Regex message(
      "^오늘 쓸 수 있는 Gemini 하루 한도를 다 썼습니다 \\(시도: "
      "gemini/gemini-3\\.5-flash-lite\\)\\. "
      "한국 시각 (오늘|내일) 오후 [45]시쯤 다시 쓸 수 있습니다\\. 키는 정상입니다\\.$");
  EXPECT_TRUE(message.search(j["message"].get<std::string>())) << j["message"];
  EXPECT_EQ(provider.requests().size(), 1u) << "a spent day is not retried";
}

TEST_F(AiThroughEngine, RejectedKeyNeverReachesTheLogOrTheAnswer) {
  const std::string key = "sk-e2e-rejected-9f8e7d6c5b4a";
  set_key("openai", key);
  // Both answers quote the key: a failing upstream first (retried, so logged), then the refusal.
  provider.script("gpt-4.1-mini",
                  {Outcome::error(500, "upstream failed for key " + key), Outcome::bad_key()});

  auto r =
      engine.client().Post("/settings/keys/test", R"({"provider":"openai"})", "application/json");
  ASSERT_TRUE(r);
  const json j = json::parse(r->body);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.rejected");
  EXPECT_EQ(r->body.find(key), std::string::npos);

  ASSERT_TRUE(engine.wait_for_log([](const json& l) {
    return l.value("msg", "") == "LLM 재시도" &&
           l.value("detail", "").find("upstream failed") != std::string::npos;
  }));
  engine.close_stdin();
  ASSERT_EQ(engine.wait_exit(10s), 0);
  const std::string err = engine.stderr_text();
  EXPECT_EQ(err.find(key), std::string::npos);
  EXPECT_EQ(err.find("rejected-9f8e"), std::string::npos);
}

TEST_F(AiThroughEngine, CreditsExhaustedPointsToBillingOrAnotherKey) {
  set_key("anthropic", "sk-ant-e2e-0001");
  provider.script("claude-haiku-4-5", {Outcome::credits_out()});

  const json j = test_key("anthropic");
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.credits_exhausted");
  EXPECT_EQ(j["message"],
            "Anthropic(Claude) 결제 크레딧이 다 떨어졌습니다. 그 AI 회사 결제 페이지에서 "
            "충전하시거나, 설정의 AI 키 화면에서 다른 AI 키를 넣어 주세요.");
  EXPECT_EQ(provider.requests().size(), 1u) << "no credits: no retry";
}

}  // namespace
}  // namespace vl::test
