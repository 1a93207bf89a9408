#include <gtest/gtest.h>

#include <mutex>

#include "llm/ai_wait.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "support/api_server.hpp"
#include "support/fake_provider.hpp"
#include "support/manual_clock.hpp"
#include "unit/db/log_capture.hpp"
#include "unit/llm/scripted_client.hpp"

namespace vl::api {
namespace {

using namespace std::chrono_literals;
using test::answer;
using test::body_of;
using test::fail;

class AiSettings : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  httplib::Result post(const std::string& path, const std::string& body) {
    return server.client().Post(path, body, "application/json");
  }

  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped{clock};
  std::shared_ptr<test::ScriptedClient> scripted = std::make_shared<test::ScriptedClient>();
  test::ScriptedClient& client = *scripted;
  test::LogCapture logs;
  test::ApiServer server{{test::ApiServer::kToken, false, false, false}, test::scripted(scripted)};
  llm::Gateway& gateway = server.gateway();
};

TEST_F(AiSettings, WaitNoteIsReportedUntilItGoesStale) {
  auto r = server.client().Get("/ai/wait");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"waiting":false,"kind":null,"message":null,"attempt":0,"since":null})");

  gateway.ai_wait().note_retry("Google Gemini", 2, false);
  r = server.client().Get("/ai/wait");
  const Json j = body_of(r);
  EXPECT_EQ(j["waiting"], true);
  EXPECT_EQ(j["kind"], "busy");
  EXPECT_EQ(j["attempt"], 2);
  EXPECT_EQ(j["since"], "2026-07-15T03:00:00.000+00:00");
  EXPECT_EQ(j["message"],
            "지금 AI(Google Gemini) 서버에 사용자가 몰려 응답이 늦어지고 있습니다. 자동으로 다시 "
            "시도하는 중입니다 (2번째). 멈춘 것이 아니니 조금만 기다려 주세요.");

  clock->advance(91s);
  EXPECT_EQ(body_of(server.client().Get("/ai/wait"))["waiting"], false);
  EXPECT_EQ(server.bare_client().Get("/ai/wait")->status, 401);
}

TEST_F(AiSettings, InjectingKeysAnswersTheConfiguredProvidersAndLogsIdsOnly) {
  auto r = post("/settings/keys",
                R"({"keys":{" OpenAI ":"sk-live-openai-0001","gemini":"AIzaLiveGemini0002"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"configuredProviders":["gemini","openai"]})");
  EXPECT_EQ(gateway.keys().get_key("openai"), "sk-live-openai-0001");

  // An empty value removes one key.
  r = post("/settings/keys", R"({"keys":{"gemini":""}})");
  EXPECT_EQ(r->body, R"({"configuredProviders":["openai"]})");

  const auto lines = logs.with_msg("프로바이더 키 주입");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["providers"], nlohmann::json::array({"gemini", "openai"}));
  for (const auto& l : lines) {
    EXPECT_EQ(l.dump().find("sk-live"), std::string::npos);
    EXPECT_EQ(l.dump().find("AIzaLive"), std::string::npos);
  }
}

TEST_F(AiSettings, InjectingKeysClearsCreditMarks) {
  gateway.keys().set_keys({{"openai", "sk-live-openai-0001"}});
  client.script("gpt-4.1",
                {fail(llm::ProviderFailure::rate_limit, "insufficient_quota", test::no_credits())});
  EXPECT_THROW(gateway.complete({{"user", "x", {}}}, "gpt-4.1"), EngineError);
  ASSERT_EQ(gateway.credits_out().size(), 1u);
  post("/settings/keys", R"({"keys":{"openai":"sk-new-openai-0003"}})");
  EXPECT_TRUE(gateway.credits_out().empty());
}

TEST_F(AiSettings, KeyWithABlankInsideIsRefusedWithoutEchoingIt) {
  const auto r = post("/settings/keys", R"({"keys":{"openai":"sk-live bad\r\nX-Injected: 1"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  const Json j = body_of(r);
  EXPECT_EQ(j["code"], "settings.invalid_key");
  EXPECT_EQ(j["detail"], "provider=openai");
  EXPECT_EQ(r->body.find("sk-live"), std::string::npos);
  EXPECT_FALSE(gateway.keys().get_key("openai"));

  EXPECT_EQ(post("/settings/keys", R"({"keys":{},"extra":1})")->status, 422);
  EXPECT_EQ(post("/settings/keys", R"({"keys":{"openai":5}})")->status, 422);
}

TEST_F(AiSettings, OnlyKnownProvidersTakeKeysAndRefusedNamesAreNeitherEchoedNorLogged) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  // Every line, not only those of one message; the sink goes before what it writes to.
  struct SinkReset {
    ~SinkReset() { log::set_sink(nullptr); }
  } sink_reset;
  log::set_sink([&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });
  ASSERT_EQ(post("/settings/keys", R"({"keys":{"openai":"sk-live-openai-0001"}})")->status, 200);

  std::string many = R"({"keys":{)";
  for (int i = 0; i < 5000; ++i) {
    many += (i > 0 ? ",\"" : "\"") + std::string("zz-provider-") + std::to_string(i) + "\":\"k\"";
  }
  many += "}}";
  struct Case {
    const char* name;
    std::string body;
    const char* code;
  };
  const Case cases[] = {
      {"unknown", R"({"keys":{"zz-mistral":"k-1"}})", "settings.unknown_provider"},
      {"very long", R"({"keys":{")" + std::string(20000, 'z') + R"(":"k-1"}})",
       "settings.unknown_provider"},
      {"control characters", R"({"keys":{"zz\u0007open\u001bai\r\n":"k-1"}})",
       "settings.unknown_provider"},
      {"a known one beside it", R"({"keys":{"gemini":"AIzaLiveGemini0002","zz-evil":"k-1"}})",
       "settings.unknown_provider"},
      {"one provider named four ways",
       R"({"keys":{"openai":"a","OpenAI":"b"," openai":"c","OPENAI ":"d"}})",
       "settings.too_many_keys"},
      {"five thousand names", many, "settings.too_many_keys"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = post("/settings/keys", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(body_of(r)["code"], c.code);
    EXPECT_EQ(r->body.find("zz"), std::string::npos);
  }

  // Nothing of a refused call is kept.
  EXPECT_EQ(gateway.keys().configured_providers(), std::vector<std::string>{"openai"});
  EXPECT_EQ(gateway.keys().get_key("openai"), "sk-live-openai-0001");
  std::lock_guard lock(lines_mutex);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("zz"), std::string::npos) << line.substr(0, 200);
    EXPECT_EQ(line.find("AIzaLive"), std::string::npos);
  }
}

TEST_F(AiSettings, KeyTestOfUnknownProviderOrMissingKeyIsAResultNotAFailure) {
  auto r = post("/settings/keys/test", R"({"provider":" Mistral "})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"provider":"mistral","ok":false,"model":null,)"
                     R"("message":"이 AI 는 확인할 수 없습니다: mistral",)"
                     R"("errorCode":"settings.unknown_provider","costUsd":0.0})");

  r = post("/settings/keys/test", R"({"provider":"gemini"})");
  EXPECT_EQ(r->status, 200);
  const Json j = body_of(r);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.missing_key");
  EXPECT_EQ(j["message"], "키가 저장돼 있지 않습니다. 키를 넣고 [저장하고 확인] 을 눌러 주세요.");
  EXPECT_TRUE(client.calls().empty());
}

TEST_F(AiSettings, KeyTestMakesOneRealProbeAndShowsItsCost) {
  post("/settings/keys", R"({"keys":{"openai":"sk-live-openai-0001"}})");
  client.script("gpt-4.1-mini", {answer("p", llm::Usage{8, 1})});
  const auto r = post("/settings/keys/test", R"({"provider":"OPENAI"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const Json j = body_of(r);
  EXPECT_EQ(j["provider"], "openai");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["model"], "gpt-4.1-mini");
  EXPECT_EQ(j["message"], nullptr);
  EXPECT_EQ(j["errorCode"], nullptr);
  EXPECT_DOUBLE_EQ(j["costUsd"].get<double>(), 8 * 4.0e-7 + 1 * 1.6e-6);

  const auto calls = client.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = calls[0].request;
  EXPECT_EQ(calls[0].key, "sk-live-openai-0001");
  EXPECT_EQ(req.model, "gpt-4.1-mini");
  ASSERT_EQ(req.messages.size(), 1u);
  EXPECT_EQ(req.messages[0].role, "user");
  EXPECT_EQ(req.messages[0].content, "ping");
  EXPECT_EQ(req.max_tokens, 1);
  EXPECT_EQ(req.temperature, 0.0);
  EXPECT_FALSE(req.json_mode);
}

TEST_F(AiSettings, RejectedKeyIsAResultAndItsTextNeverComesBack) {
  post("/settings/keys", R"({"keys":{"gemini":"AIzaRejectedKey0000000"}})");
  client.script(
      "gemini/gemini-3.5-flash-lite",
      {fail(llm::ProviderFailure::authentication, "API key not valid: AIzaRejectedKey0000000")});
  const auto r = post("/settings/keys/test", R"({"provider":"gemini"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const Json j = body_of(r);
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["model"], "gemini/gemini-3.5-flash-lite");
  EXPECT_EQ(j["errorCode"], "llm.rejected");
  EXPECT_EQ(j["message"],
            "AI 서버가 요청을 거부했습니다. 설정의 AI 키 화면에서 키가 맞는지 확인해 주세요. "
            "(문의할 때 알려 주세요: gemini/gemini-3.5-flash-lite · AuthenticationError)");
  EXPECT_EQ(r->body.find("AIzaRejected"), std::string::npos);
}

TEST_F(AiSettings, KeyTestRetriesTwiceWithoutPatience) {
  post("/settings/keys", R"({"keys":{"anthropic":"sk-ant-live-0001"}})");
  client.script("claude-haiku-4-5", {fail(llm::ProviderFailure::unavailable, "Overloaded")});
  const Json j = body_of(post("/settings/keys/test", R"({"provider":"anthropic"})"));
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["errorCode"], "llm.unavailable");
  EXPECT_EQ(client.count("claude-haiku-4-5"), 3);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

// The key check over the real provider client and the loopback fake, so that answers arrive as
// a provider writes them.
class KeyCheckOverWire : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.start();
    server.start();
    post("/settings/keys", R"({"keys":{"openai":"sk-live-openai-0001",)"
                           R"("anthropic":"sk-ant-live-0001","gemini":"AIzaLiveGemini0002"}})");
  }

  httplib::Result post(const std::string& path, const std::string& body) {
    return server.client().Post(path, body, "application/json");
  }

  static llm::GatewayOptions over(test::FakeProvider& provider) {
    llm::GatewayOptions o = test::ApiServer::hermetic();
    o.make_client = [&provider](const llm::ProviderEndpoints&) {
      return std::shared_ptr<llm::ProviderClient>(llm::make_http_client(provider.endpoints()));
    };
    o.jitter = [] { return 0.0; };
    return o;
  }

  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-07-15T03:00:00Z"));
  test::ScopedClock scoped{clock};
  test::FakeProvider fake;
  test::ApiServer server{{test::ApiServer::kToken, false, false, false}, over(fake)};
};

// A 200 answer to the probe that is no success, and what the check then says.
struct HollowProbe {
  std::string provider;
  std::string model;
  std::string body;
  std::string error_code;
  std::size_t requests;
};

// A key is valid only when the probe came back as an answer: a hollow 200 is a failure, and an
// error object inside one is read as the provider's error answers are.
TEST_F(KeyCheckOverWire, HollowAnswerIsNoProofOfAKey) {
  const HollowProbe cases[] = {
      {"openai", "gpt-4.1-mini", "{}", "llm.unavailable", 3},
      {"openai", "gpt-4.1-mini", R"({"choices":[]})", "llm.unavailable", 3},
      {"openai", "gpt-4.1-mini", R"({"choices":[{"index":0,"finish_reason":"stop"}]})",
       "llm.unavailable", 3},
      {"openai", "gpt-4.1-mini", R"({"error":{"message":"bad","type":"server_error"}})",
       "llm.unavailable", 3},
      {"openai", "gpt-4.1-mini",
       R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota",)"
       R"("code":"insufficient_quota"}})",
       "llm.credits_exhausted", 1},
      {"openai", "gpt-4.1-mini", "<html>OK</html>", "llm.unavailable", 3},
      {"anthropic", "claude-haiku-4-5", "{}", "llm.unavailable", 3},
      {"anthropic", "claude-haiku-4-5", R"({"type":"message"})", "llm.unavailable", 3},
      {"anthropic", "claude-haiku-4-5",
       R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       "llm.rejected", 1},
      {"gemini", "gemini/gemini-3.5-flash-lite", "{}", "llm.unavailable", 3},
      {"gemini", "gemini/gemini-3.5-flash-lite", R"({"candidates":[]})", "llm.unavailable", 3},
      {"gemini", "gemini/gemini-3.5-flash-lite", R"({"promptFeedback":{"blockReason":"SAFETY"}})",
       "llm.rejected", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.body);
    fake.clear();
    fake.set_default(test::Outcome::raw(200, c.body));
    const auto r = post("/settings/keys/test", R"({"provider":")" + c.provider + R"("})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const Json j = body_of(r);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["model"], c.model);
    EXPECT_EQ(j["errorCode"], c.error_code);
    EXPECT_EQ(j["costUsd"], 0.0);
    EXPECT_EQ(fake.requests().size(), c.requests);
  }
}

// The probe asks for one token: an answer may hold no text at all and still prove the key.
TEST_F(KeyCheckOverWire, OneTokenAnswersProveTheKey) {
  struct Case {
    std::string provider;
    std::string model;
    std::string body;
  };
  const Case cases[] = {
      {"openai", "gpt-4.1-mini",
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":"","refusal":null},)"
       R"("finish_reason":"length"}],"usage":{"prompt_tokens":8,"completion_tokens":1}})"},
      {"anthropic", "claude-haiku-4-5",
       R"({"type":"message","role":"assistant","content":[{"type":"text","text":"P"}],)"
       R"("stop_reason":"max_tokens","usage":{"input_tokens":8,"output_tokens":1}})"},
      {"gemini", "gemini/gemini-3.5-flash-lite",
       R"({"candidates":[{"content":{"role":"model"},"finishReason":"MAX_TOKENS","index":0}],)"
       R"("usageMetadata":{"promptTokenCount":8,"totalTokenCount":9,"thoughtsTokenCount":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    fake.clear();
    fake.script(c.model, {test::Outcome::raw(200, c.body)});
    const Json j = body_of(post("/settings/keys/test", R"({"provider":")" + c.provider + R"("})"));
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["model"], c.model);
    EXPECT_EQ(j["errorCode"], nullptr);
    EXPECT_GT(j["costUsd"].get<double>(), 0.0);
    EXPECT_EQ(fake.requests().size(), 1u);
  }
}

}  // namespace
}  // namespace vl::api
