#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "llm/client.hpp"
#include "llm/http_transport.hpp"
#include "llm/providers.hpp"
#include "llm/wire.hpp"
#include "llm/wire_sse.hpp"
#include "print.hpp"
#include "support/fake_provider.hpp"

namespace vl::llm {
namespace {

using test::FakeProvider;
using test::Outcome;
using json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kOpenAiKey = "sk-test-0123456789abcdef";
const std::string kAnthropicKey = "sk-ant-test-0123456789abcdef";
const std::string kGeminiKey = "AIzaTest0123456789abcdefghij";

// One provider as the tests address it.
struct Api {
  std::string name;
  std::string model;
  std::string key;
  std::string chat_path;
  std::string key_header;
  std::string key_value;
};

const Api kApis[] = {
    {"openai", "gpt-4.1-mini", kOpenAiKey, "/v1/chat/completions", "authorization",
     "Bearer " + kOpenAiKey},
    {"anthropic", "claude-sonnet-4-5", kAnthropicKey, "/v1/messages", "x-api-key", kAnthropicKey},
    {"gemini", "gemini/gemini-2.5-flash", kGeminiKey,
     "/v1beta/models/gemini-2.5-flash:generateContent", "x-goog-api-key", kGeminiKey},
};

ChatRequest ask(const std::string& model, const std::string& text) {
  ChatRequest r;
  r.model = model;
  r.messages = {Message{"user", text, {}}};
  r.timeout = 5s;
  return r;
}

template <typename F>
ProviderError provider_error(F&& f) {
  try {
    f();
  } catch (const ProviderError& e) {
    return e;
  }
  ADD_FAILURE() << "no ProviderError";
  return ProviderError(ProviderFailure::api_error, "", 0, "no ProviderError");
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.start();
    client = make_http_client(fake.endpoints());
  }

  std::vector<StreamChunk> stream(const ChatRequest& r, const std::string& key) {
    std::vector<StreamChunk> chunks;
    client->stream(r, key, [&](const StreamChunk& c) { chunks.push_back(c); });
    return chunks;
  }

  FakeProvider fake;
  std::unique_ptr<ProviderClient> client;
};

std::string joined(const std::vector<StreamChunk>& chunks) {
  std::string out;
  for (const auto& c : chunks) out += c.delta;
  return out;
}

TEST(Providers, ProviderOfAndLabel) {
  const std::pair<std::string, std::string> cases[] = {
      {"gpt-4.1-mini", "openai"},
      {"GPT-4o", "openai"},
      {"o1-mini", "openai"},
      {"o3", "openai"},
      {"text-embedding-3-small", "openai"},
      {"claude-sonnet-4-5", "anthropic"},
      {"gemini/gemini-2.5-flash", "gemini"},
      {"Gemini-2.5-pro", "gemini"},
      {"Mistral/large", "mistral"},
      {"openai/gpt-4o", "openai"},
      {"llama3", "openai"},
      {"", "openai"},
  };
  for (const auto& [model, provider] : cases) EXPECT_EQ(provider_of(model), provider) << model;
  EXPECT_EQ(provider_label("openai"), "OpenAI");
  EXPECT_EQ(provider_label("anthropic"), "Anthropic(Claude)");
  EXPECT_EQ(provider_label("gemini"), "Google Gemini");
  EXPECT_EQ(provider_label("mistral"), "mistral");
}

TEST(SseReader, SplitsEventsAcrossPiecesAndLineEnds) {
  std::vector<wire::SseEvent> events;
  const std::string stream =
      ": comment\r\nevent: message_start\r\ndata: {\"a\":1}\r\n\r\ndata: one\ndata:two\n\n"
      "data: cr\r\rdata: [DONE]";
  // Every split point, so CRLF pairs and lines break across pieces.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    events.clear();
    wire::SseReader r([&](const wire::SseEvent& e) { events.push_back(e); });
    r.feed(std::string_view(stream).substr(0, cut));
    r.feed(std::string_view(stream).substr(cut));
    r.finish();
    ASSERT_EQ(events.size(), 4u) << cut;
    EXPECT_EQ(events[0].event, "message_start");
    EXPECT_EQ(events[0].data, "{\"a\":1}");
    EXPECT_EQ(events[1].data, "one\ntwo");
    EXPECT_EQ(events[2].data, "cr");
    EXPECT_EQ(events[3].data, "[DONE]");
  }
}

TEST(BaseUrl, HttpOnlyForLoopback) {
  struct Case {
    std::string url;
    bool accepted;
    bool loopback;
    std::string base;
  };
  const Case cases[] = {
      {"https://api.openai.com/v1/", true, false, "https://api.openai.com/v1"},
      {"https://generativelanguage.googleapis.com", true, false,
       "https://generativelanguage.googleapis.com"},
      {"http://127.0.0.1:8080/v1", true, true, "http://127.0.0.1:8080/v1"},
      {"http://127.1.2.3", true, true, "http://127.1.2.3"},
      {"http://LOCALHOST:9000", true, true, "http://LOCALHOST:9000"},
      {"http://[::1]:9000", true, true, "http://[::1]:9000"},
      {"http://128.0.0.1", false, false, ""},
      {"http://127.0.0.1.example.com", false, false, ""},
      {"http://example.com/v1", false, false, ""},
      {"ftp://127.0.0.1/v1", false, false, ""},
      {"https://user:secret@api.openai.com/v1", false, false, ""},
      {"https://api.openai.com/v1?key=abc", false, false, ""},
      {"https://api.openai.com/v1#x", false, false, ""},
      {"https://api openai.com", false, false, ""},
      {"api.openai.com/v1", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    const auto checked = http::check_base_url(c.url);
    EXPECT_EQ(checked.problem.empty(), c.accepted) << c.url << ": " << checked.problem;
    EXPECT_EQ(checked.loopback, c.loopback) << c.url;
    EXPECT_EQ(checked.base, c.base) << c.url;
  }
}

TEST_F(HttpClientTest, ChatAnswersTextAndUsage) {
  for (const auto& api : kApis) {
    fake.clear();
    fake.script(api.model, {Outcome::answer("안녕하세요, 반갑습니다", {12, 3})});
    const ChatResponse r = client->chat(ask(api.model, "인사해 줘"), api.key);
    EXPECT_EQ(r.text, "안녕하세요, 반갑습니다") << api.name;
    EXPECT_EQ(r.finish_reason, "stop") << api.name;
    ASSERT_TRUE(r.usage) << api.name;
    EXPECT_EQ(r.usage->prompt_tokens, 12);
    EXPECT_EQ(r.usage->completion_tokens, 3);
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u) << api.name;
    EXPECT_EQ(seen[0].provider, api.name);
    EXPECT_EQ(seen[0].path, api.chat_path);
    EXPECT_EQ(seen[0].header(api.key_header), api.key_value) << api.name;
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
  }
}

TEST_F(HttpClientTest, TruncatedAnswerFinishesWithLength) {
  for (const auto& api : kApis) {
    fake.script(api.model, {Outcome::answer("잘린", {5, 2}).truncated()});
    EXPECT_EQ(client->chat(ask(api.model, "길게"), api.key).finish_reason, "length") << api.name;
  }
}

TEST_F(HttpClientTest, OpenAiBody) {
  ChatRequest r = ask("openai/gpt-4o-mini", "질문");
  r.messages.insert(r.messages.begin(), Message{"system", "너는 도우미다", {}});
  r.temperature = 0.3;
  r.max_tokens = 100;
  r.json_mode = true;
  r.reasoning_effort = "low";
  client->chat(r, kOpenAiKey);
  const json body = fake.requests().at(0).body;
  EXPECT_EQ(body["model"], "gpt-4o-mini");
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"system","content":"너는 도우미다"},
                                              {"role":"user","content":"질문"}])"));
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.3);
  EXPECT_EQ(body["max_completion_tokens"], 100);
  EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_object"})"));
  EXPECT_FALSE(body.contains("reasoning_effort"));
  EXPECT_FALSE(body.contains("stream"));

  fake.clear();
  client->chat(ask("gpt-4.1-mini", "질문"), kOpenAiKey);
  const json plain = fake.requests().at(0).body;
  EXPECT_FALSE(plain.contains("response_format"));
  EXPECT_FALSE(plain.contains("max_completion_tokens"));

  // Reasoning models refuse a temperature and take the effort.
  fake.clear();
  ChatRequest reasoning = ask("o3-mini", "질문");
  reasoning.reasoning_effort = "low";
  client->chat(reasoning, kOpenAiKey);
  const json o3 = fake.requests().at(0).body;
  EXPECT_FALSE(o3.contains("temperature"));
  EXPECT_EQ(o3["reasoning_effort"], "low");
}

TEST_F(HttpClientTest, AnthropicBody) {
  ChatRequest r = ask("claude-sonnet-4-5", "질문");
  r.messages.insert(r.messages.begin(), Message{"system", "첫 지시", {}});
  r.messages.push_back(Message{"system", "둘째 지시", {}});
  r.temperature = 1.5;
  client->chat(r, kAnthropicKey);
  const auto seen = fake.requests().at(0);
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen.header("authorization"), "");
  EXPECT_EQ(seen.body["system"], "첫 지시\n\n둘째 지시");
  EXPECT_EQ(seen.body["messages"], json::parse(R"([{"role":"user","content":"질문"}])"));
  EXPECT_EQ(seen.body["max_tokens"], 8192);
  EXPECT_DOUBLE_EQ(seen.body["temperature"].get<double>(), 1.0);

  struct Case {
    std::string model;
    std::optional<int> max_tokens;
    int sent;
  };
  const Case cases[] = {{"claude-3-haiku-20240307", std::nullopt, 4096},
                        {"claude-3-5-haiku-latest", std::nullopt, 8192},
                        {"claude-sonnet-4-5", 1, 1},
                        {"claude-3-haiku-20240307", 300, 300}};
  for (const auto& c : cases) {
    fake.clear();
    ChatRequest q = ask(c.model, "질문");
    q.max_tokens = c.max_tokens;
    client->chat(q, kAnthropicKey);
    EXPECT_EQ(fake.requests().at(0).body["max_tokens"], c.sent) << c.model;
  }
}

TEST_F(HttpClientTest, AnthropicJsonModeAsksForOneObjectAndCutsItOut) {
  fake.script(
      "claude-sonnet-4-5",
      {Outcome::answer("물론입니다:\n```json\n{\"title\": \"제목\", \"n\": {\"a\": 1}}\n```")});
  ChatRequest r = ask("claude-sonnet-4-5", "JSON으로");
  r.messages.insert(r.messages.begin(), Message{"system", "지시", {}});
  r.json_mode = true;
  const ChatResponse answer = client->chat(r, kAnthropicKey);
  EXPECT_EQ(answer.text, "{\"title\": \"제목\", \"n\": {\"a\": 1}}");
  const json body = fake.requests().at(0).body;
  const std::string system = body["system"];
  EXPECT_TRUE(system.starts_with("지시\n\n")) << system;
  EXPECT_NE(system.find("JSON object"), std::string::npos) << system;
  // No prefilled assistant turn: newer models refuse it.
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
}

TEST_F(HttpClientTest, GeminiBodyAndKeyInHeaderOnly) {
  ChatRequest r = ask("gemini/gemini-2.5-flash", "질문");
  r.messages.insert(r.messages.begin(), Message{"system", "지시", {}});
  r.messages.push_back(Message{"assistant", "앞선 답", {}});
  r.messages.push_back(Message{"user", "다음 질문", {}});
  r.temperature = 0.2;
  r.max_tokens = 2048;
  r.json_mode = true;
  client->chat(r, kGeminiKey);
  const auto seen = fake.requests().at(0);
  EXPECT_EQ(seen.path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_EQ(seen.target.find(kGeminiKey), std::string::npos) << seen.target;
  EXPECT_EQ(seen.target.find("key="), std::string::npos) << seen.target;
  EXPECT_EQ(seen.header("x-goog-api-key"), kGeminiKey);
  EXPECT_EQ(seen.body["systemInstruction"], json::parse(R"({"parts":[{"text":"지시"}]})"));
  EXPECT_EQ(seen.body["contents"], json::parse(R"([
      {"role":"user","parts":[{"text":"질문"}]},
      {"role":"model","parts":[{"text":"앞선 답"}]},
      {"role":"user","parts":[{"text":"다음 질문"}]}])"));
  const json config = seen.body["generationConfig"];
  EXPECT_DOUBLE_EQ(config["temperature"].get<double>(), 0.2);
  EXPECT_EQ(config["maxOutputTokens"], 2048);
  EXPECT_EQ(config["responseMimeType"], "application/json");
  EXPECT_FALSE(config.contains("thinkingConfig"));
}

TEST_F(HttpClientTest, GeminiReasoningEffortBecomesThinkingConfig) {
  struct Case {
    std::string model;
    std::string effort;
    json thinking;  // null: left out
  };
  const Case cases[] = {
      {"gemini/gemini-2.5-flash", "low", json::parse(R"({"thinkingBudget":1024})")},
      {"gemini/gemini-2.5-pro", "minimal", json::parse(R"({"thinkingBudget":1024})")},
      {"gemini/gemini-2.5-flash", "medium", json::parse(R"({"thinkingBudget":8192})")},
      {"gemini/gemini-2.5-flash", "high", json::parse(R"({"thinkingBudget":24576})")},
      {"gemini/gemini-3.5-flash", "low", json::parse(R"({"thinkingLevel":"low"})")},
      {"gemini/gemini-3-pro-preview", "high", json::parse(R"({"thinkingLevel":"high"})")},
      {"gemini-10.0-ultra", "minimal", json::parse(R"({"thinkingLevel":"low"})")},
      {"gemini/gemini-2.0-flash", "low", nullptr},
      {"gemini/gemini-flash-latest", "low", nullptr},
      {"gemini/gemini-2.5-flash", "extreme", nullptr},
  };
  for (const auto& c : cases) {
    fake.clear();
    ChatRequest r = ask(c.model, "질문");
    r.reasoning_effort = c.effort;
    client->chat(r, kGeminiKey);
    const json config = fake.requests().at(0).body["generationConfig"];
    if (c.thinking.is_null()) {
      EXPECT_FALSE(config.contains("thinkingConfig")) << c.model << " " << c.effort;
    } else {
      EXPECT_EQ(config["thinkingConfig"], c.thinking) << c.model << " " << c.effort;
    }
  }
}

TEST_F(HttpClientTest, ImageBlocksInEachFormat) {
  ChatRequest r = ask("", "");
  r.messages = {Message{"user",
                        "",
                        {{ContentBlock::Kind::text, "사진 1", ""},
                         {ContentBlock::Kind::image_url, "", "data:image/jpeg;base64,QUJD"}}}};
  const std::pair<std::string, json> cases[] = {
      {"gpt-4.1-mini", json::parse(R"([{"type":"text","text":"사진 1"},
          {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}}])")},
      {"claude-sonnet-4-5", json::parse(R"([{"type":"text","text":"사진 1"},
          {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QUJD"}}])")},
      {"gemini/gemini-2.5-flash", json::parse(R"([{"text":"사진 1"},
          {"inlineData":{"mimeType":"image/jpeg","data":"QUJD"}}])")},
  };
  for (const auto& [model, expected] : cases) {
    fake.clear();
    r.model = model;
    const std::string key = provider_of(model) == "openai"      ? kOpenAiKey
                            : provider_of(model) == "anthropic" ? kAnthropicKey
                                                                : kGeminiKey;
    client->chat(r, key);
    const json body = fake.requests().at(0).body;
    const json parts =
        body.contains("contents") ? body["contents"][0]["parts"] : body["messages"][0]["content"];
    EXPECT_EQ(parts, expected) << model;
  }
}

TEST_F(HttpClientTest, ImageThatIsNotInlineIsRefusedLocally) {
  for (const auto& api : kApis) {
    ChatRequest r = ask(api.model, "");
    r.messages[0].blocks = {{ContentBlock::Kind::image_url, "", "https://example.com/a.jpg"}};
    const auto e = provider_error([&] { client->chat(r, api.key); });
    EXPECT_EQ(e.kind, ProviderFailure::bad_request) << api.name;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpClientTest, StreamsDeltasInOrderWithUsageAtTheEnd) {
  for (const auto& api : kApis) {
    fake.clear();
    fake.script(api.model, {Outcome::pieces({"오늘은 ", "맑고 ", "따뜻합니다."}, {20, 7})});
    const auto chunks = stream(ask(api.model, "날씨"), api.key);
    std::vector<std::string> deltas;
    for (const auto& c : chunks) {
      if (!c.delta.empty()) deltas.push_back(c.delta);
    }
    EXPECT_EQ(deltas, (std::vector<std::string>{"오늘은 ", "맑고 ", "따뜻합니다."})) << api.name;
    ASSERT_FALSE(chunks.empty());
    ASSERT_TRUE(chunks.back().usage) << api.name;
    EXPECT_EQ(chunks.back().usage->prompt_tokens, 20) << api.name;
    EXPECT_EQ(chunks.back().usage->completion_tokens, 7) << api.name;
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      EXPECT_FALSE(chunks[i].usage) << api.name << " chunk " << i;
    }
    const bool stopped = std::any_of(chunks.begin(), chunks.end(), [](const StreamChunk& c) {
      return c.finish_reason == std::optional<std::string>("stop");
    });
    EXPECT_TRUE(stopped) << api.name;

    const auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.kind, "stream") << api.name;
    EXPECT_EQ(seen.header("accept"), "text/event-stream") << api.name;
    if (api.name == "openai") {
      EXPECT_EQ(seen.body["stream"], true);
      EXPECT_EQ(seen.body["stream_options"], json::parse(R"({"include_usage":true})"));
    } else if (api.name == "anthropic") {
      EXPECT_EQ(seen.body["stream"], true);
      EXPECT_EQ(seen.body["max_tokens"], 8192);
    } else {
      EXPECT_EQ(seen.target, "/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse");
    }
  }
}

TEST_F(HttpClientTest, StreamWithoutUsageReportsNone) {
  for (const auto& api : kApis) {
    fake.script(api.model, {Outcome::answer("한 번 더 말해요").without_usage()});
    const auto chunks = stream(ask(api.model, "말"), api.key);
    EXPECT_EQ(joined(chunks), "한 번 더 말해요") << api.name;
    for (const auto& c : chunks) EXPECT_FALSE(c.usage) << api.name;
  }
}

TEST_F(HttpClientTest, ChatWithoutUsageHasNone) {
  for (const auto& api : kApis) {
    fake.script(api.model, {Outcome::answer("답").without_usage()});
    EXPECT_FALSE(client->chat(ask(api.model, "q"), api.key).usage) << api.name;
  }
}

TEST_F(HttpClientTest, EmbeddingsInInputOrder) {
  const std::vector<std::string> texts = {"첫째 문장", "second", "셋째"};
  struct Case {
    std::string model;
    std::string key;
    std::string path;
    std::int64_t prompt_tokens;
  };
  const Case cases[] = {
      {"text-embedding-3-small", kOpenAiKey, "/v1/embeddings", 9},
      {"gemini/gemini-embedding-001", kGeminiKey,
       "/v1beta/models/gemini-embedding-001:batchEmbedContents", 0},
  };
  for (const auto& c : cases) {
    fake.clear();
    fake.script(c.model, {Outcome::answer("", {9, 0}).dimension(4)});
    EmbeddingRequest r{c.model, texts, 5s};
    const EmbeddingResponse e = client->embed(r, c.key);
    ASSERT_EQ(e.vectors.size(), texts.size()) << c.model;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(e.vectors[i], FakeProvider::vector_for(texts[i], 4)) << c.model << " " << i;
    }
    EXPECT_EQ(e.prompt_tokens, c.prompt_tokens) << c.model;
    const auto seen = fake.requests().at(0);
    EXPECT_EQ(seen.path, c.path);
    if (provider_of(c.model) == "openai") {
      EXPECT_EQ(seen.body["input"], json(texts));
      EXPECT_EQ(seen.body["encoding_format"], "float");
    } else {
      ASSERT_EQ(seen.body["requests"].size(), 3u);
      EXPECT_EQ(seen.body["requests"][1], json::parse(R"({"model":"models/gemini-embedding-001",
                                                         "content":{"parts":[{"text":"second"}]}})"));
    }
  }
}

TEST_F(HttpClientTest, EmbeddingsWithoutTextsOrProviderMakeNoRequest) {
  EXPECT_TRUE(client->embed({"text-embedding-3-small", {}, 5s}, kOpenAiKey).vectors.empty());
  const auto e = provider_error([&] {
    client->embed({"claude-sonnet-4-5", {"a"}, 5s}, kAnthropicKey);
  });
  EXPECT_EQ(e.kind, ProviderFailure::bad_request);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpClientTest, EmbeddingAnswerWithMissingVectorsIsAnError) {
  fake.script("text-embedding-3-small",
              {Outcome::raw(200, R"({"data":[{"index":0,"embedding":[0.5]}]})")});
  const auto e = provider_error([&] {
    client->embed({"text-embedding-3-small", {"a", "b"}, 5s}, kOpenAiKey);
  });
  EXPECT_EQ(e.kind, ProviderFailure::api_error);
}

TEST_F(HttpClientTest, ErrorStatusesBecomeClassNames) {
  const std::pair<int, ProviderFailure> cases[] = {
      {400, ProviderFailure::bad_request},       {401, ProviderFailure::authentication},
      {403, ProviderFailure::permission_denied}, {404, ProviderFailure::not_found},
      {408, ProviderFailure::timeout},           {429, ProviderFailure::rate_limit},
      {500, ProviderFailure::server_error},      {502, ProviderFailure::unavailable},
      {503, ProviderFailure::unavailable},       {504, ProviderFailure::unavailable},
      {418, ProviderFailure::api_error},
  };
  for (const auto& api : kApis) {
    for (const auto& [status, kind] : cases) {
      fake.script(api.model,
                  {Outcome::error(status, "공급자가 거절: 이유 " + std::to_string(status))});
      const auto e = provider_error([&] { client->chat(ask(api.model, "q"), api.key); });
      EXPECT_EQ(e.kind, kind) << api.name << " " << status;
      EXPECT_EQ(e.http_status, status) << api.name;
      EXPECT_EQ(e.provider, api.name);
      EXPECT_NE(std::string(e.what()).find("공급자가 거절: 이유 " + std::to_string(status)),
                std::string::npos)
          << e.what();
    }
  }
  fake.script("claude-sonnet-4-5", {Outcome::overloaded()});
  const auto overloaded =
      provider_error([&] { client->chat(ask("claude-sonnet-4-5", "q"), kAnthropicKey); });
  EXPECT_EQ(overloaded.kind, ProviderFailure::unavailable);
  EXPECT_EQ(overloaded.http_status, 529);
}

TEST_F(HttpClientTest, ErrorTextsKeepWhatTheRetryRulesRead) {
  const FailureFacts none;
  const FailureFacts overloaded{true, Quota::none, std::nullopt};
  const FailureFacts credits{false, Quota::credits, std::nullopt};
  const FailureFacts daily{false, Quota::daily, std::nullopt};
  struct Case {
    std::string model;
    Outcome outcome;
    ProviderFailure kind;
    FailureFacts facts;
    std::vector<std::string> fragments;
  };
  const Case cases[] = {
      {"gpt-4.1-mini",
       Outcome::credits_out(),
       ProviderFailure::rate_limit,
       credits,
       {"insufficient_quota"}},
      {"gpt-4.1-mini",
       Outcome::rate_limited(),
       ProviderFailure::rate_limit,
       none,
       {"requests per min"}},
      {"gpt-4.1-mini",
       Outcome::daily_quota(),
       ProviderFailure::rate_limit,
       daily,
       {"per day (RPD)"}},
      {"gpt-4.1-mini",
       Outcome::overloaded(),
       ProviderFailure::unavailable,
       overloaded,
       {"overloaded"}},
      {"claude-sonnet-4-5",
       Outcome::credits_out(),
       ProviderFailure::bad_request,
       credits,
       {"credit balance is too low"}},
      {"claude-sonnet-4-5",
       Outcome::rate_limited(),
       ProviderFailure::rate_limit,
       none,
       {"rate_limit_error"}},
      {"claude-sonnet-4-5",
       Outcome::daily_quota(),
       ProviderFailure::rate_limit,
       daily,
       {"daily rate limit"}},
      {"claude-sonnet-4-5",
       Outcome::bad_key(),
       ProviderFailure::authentication,
       none,
       {"invalid x-api-key"}},
      {"claude-sonnet-4-5",
       Outcome::overloaded(),
       ProviderFailure::unavailable,
       overloaded,
       {"overloaded_error"}},
      {"gemini/gemini-2.5-flash",
       Outcome::rate_limited(20),
       ProviderFailure::rate_limit,
       {false, Quota::none, 20.0},
       {"PerMinute", "\"retryDelay\": \"20s\"", "RESOURCE_EXHAUSTED"}},
      {"gemini/gemini-2.5-flash",
       Outcome::daily_quota(),
       ProviderFailure::rate_limit,
       {false, Quota::daily, 14.0},
       {"GenerateRequestsPerDayPerProjectPerModel-FreeTier", "\"retryDelay\": \"14s\""}},
      {"gemini/gemini-2.5-flash",
       Outcome::bad_key(),
       ProviderFailure::authentication,
       none,
       {"API key not valid", "API_KEY_INVALID"}},
      {"gemini/gemini-2.5-flash",
       Outcome::overloaded(),
       ProviderFailure::unavailable,
       overloaded,
       {"overloaded", "UNAVAILABLE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + std::string(to_text(c.kind)));
    fake.script(c.model, {c.outcome});
    const std::string key = provider_of(c.model) == "openai"      ? kOpenAiKey
                            : provider_of(c.model) == "anthropic" ? kAnthropicKey
                                                                  : kGeminiKey;
    const auto e = provider_error([&] { client->chat(ask(c.model, "q"), key); });
    EXPECT_EQ(e.kind, c.kind) << e.what();
    EXPECT_EQ(e.facts.overloaded, c.facts.overloaded) << e.what();
    EXPECT_EQ(e.facts.quota, c.facts.quota) << e.what();
    EXPECT_EQ(e.facts.retry_after_seconds, c.facts.retry_after_seconds) << e.what();
    for (const auto& f : c.fragments) {
      EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << f << " in " << e.what();
    }
  }
}

// What the rules need is read from the words of the answer, whatever its status said.
TEST(FailureFacts, ReadFromTheAnswerText) {
  struct Case {
    ProviderFailure kind;
    std::string text;
    bool overloaded;
    Quota quota;
    std::optional<double> retry_after;
  };
  const Case cases[] = {
      {ProviderFailure::api_error, "This model is currently experiencing high demand.", true,
       Quota::none, std::nullopt},
      {ProviderFailure::api_error, "Overloaded", true, Quota::none, std::nullopt},
      {ProviderFailure::api_error, "Error code: 503 - upstream", true, Quota::none, std::nullopt},
      {ProviderFailure::api_error, "503 at the start", true, Quota::none, std::nullopt},
      {ProviderFailure::api_error, "HTTP503", false, Quota::none, std::nullopt},
      {ProviderFailure::connection, "Service Unavailable", true, Quota::none, std::nullopt},
      {ProviderFailure::rate_limit, "slow down", false, Quota::none, std::nullopt},
      {ProviderFailure::rate_limit, "code: INSUFFICIENT_QUOTA", false, Quota::credits,
       std::nullopt},
      {ProviderFailure::bad_request, "Your Credit Balance Is Too Low", false, Quota::credits,
       std::nullopt},
      // Exhausted credits win over a daily quota named in the same answer.
      {ProviderFailure::rate_limit, "insufficient_quota for the daily limit", false, Quota::credits,
       std::nullopt},
      {ProviderFailure::rate_limit, "limit per_day reached", false, Quota::daily, std::nullopt},
      {ProviderFailure::rate_limit, "Daily limit", false, Quota::daily, std::nullopt},
      {ProviderFailure::rate_limit, "RPD: 250", false, Quota::daily, std::nullopt},
      {ProviderFailure::rate_limit, "RPDX", false, Quota::none, std::nullopt},
      {ProviderFailure::api_error, "daily maintenance", false, Quota::none, std::nullopt},
      {ProviderFailure::rate_limit, R"({"error":{"details":[{"retryDelay": "14s"}]}})", false,
       Quota::none, 14.0},
      {ProviderFailure::rate_limit, "retry_delay 2.5s", false, Quota::none, 2.5},
      {ProviderFailure::unavailable, R"("retryDelay": "45s")", false, Quota::none, 45.0},
      {ProviderFailure::rate_limit, "Please try again in 20s.", false, Quota::none, std::nullopt},
      // A hint that is no plain number is no hint, however the provider wrote it.
      {ProviderFailure::rate_limit, "retryDelay: \u0661\u0664s", false, Quota::none, std::nullopt},
      // Only ASCII digits are a number here, so such a hint does not hide a plain one after it.
      {ProviderFailure::rate_limit, "retryDelay: \u0661\u0664s, retry_delay 7s", false, Quota::none,
       7.0},
      {ProviderFailure::rate_limit, "retryDelay: " + std::string(400, '9') + "s", false,
       Quota::none, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    const FailureFacts f = wire::facts_of(c.kind, c.text);
    EXPECT_EQ(f.overloaded, c.overloaded);
    EXPECT_EQ(f.quota, c.quota);
    EXPECT_EQ(f.retry_after_seconds, c.retry_after);
  }
}

TEST_F(HttpClientTest, KeysEchoedByTheProviderAreMasked) {
  fake.script("gpt-4.1-mini", {Outcome::bad_key()});
  const auto openai = provider_error([&] { client->chat(ask("gpt-4.1-mini", "q"), kOpenAiKey); });
  EXPECT_EQ(openai.kind, ProviderFailure::authentication);
  EXPECT_NE(std::string(openai.what()).find("Incorrect API key provided: ***"), std::string::npos)
      << openai.what();

  // A key of no known form is masked because it is the key that was sent.
  const std::string odd_key = "custom-key-0123456789";
  const std::pair<std::string, std::string> cases[] = {
      {"claude-sonnet-4-5", kAnthropicKey},
      {"gemini/gemini-2.5-flash", kGeminiKey},
      {"gpt-4.1-mini", odd_key},
  };
  for (const auto& c : cases) {
    const std::string& key = c.second;
    fake.script(c.first, {Outcome::error(401, "bad key " + key + " given")});
    const auto e = provider_error([&] { client->chat(ask(c.first, "q"), key); });
    EXPECT_EQ(std::string(e.what()).find(key), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("bad key *** given"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::string(openai.what()).find(kOpenAiKey), std::string::npos);
}

TEST_F(HttpClientTest, DroppedStreamFailsMidStreamAfterItsPieces) {
  for (const auto& api : kApis) {
    fake.script(api.model, {Outcome::pieces({"하나 ", "둘 ", "셋"}).drop_after(2)});
    std::vector<StreamChunk> chunks;
    const auto e = provider_error([&] {
      client->stream(ask(api.model, "q"), api.key,
                     [&](const StreamChunk& c) { chunks.push_back(c); });
    });
    EXPECT_EQ(e.kind, ProviderFailure::connection) << api.name << ": " << e.what();
    EXPECT_EQ(e.http_status, 200) << api.name;
    EXPECT_EQ(joined(chunks), "하나 둘 ") << api.name;
  }
}

TEST_F(HttpClientTest, ErrorEventInAStreamIsClassifiedAndMasked) {
  const std::pair<std::string, ProviderFailure> classes[] = {
      {"openai", ProviderFailure::server_error},
      {"anthropic", ProviderFailure::unavailable},
      {"gemini", ProviderFailure::unavailable},
  };
  for (std::size_t i = 0; i < std::size(kApis); ++i) {
    const auto& api = kApis[i];
    fake.script(
        api.model,
        {Outcome::pieces({"앞부분 ", "뒷부분"}).fail_after(1, "overloaded for " + api.key)});
    std::vector<StreamChunk> chunks;
    const auto e = provider_error([&] {
      client->stream(ask(api.model, "q"), api.key,
                     [&](const StreamChunk& c) { chunks.push_back(c); });
    });
    EXPECT_EQ(e.kind, classes[i].second) << api.name << ": " << e.what();
    EXPECT_EQ(std::string(e.what()).find(api.key), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("overloaded for ***"), std::string::npos) << e.what();
    EXPECT_EQ(joined(chunks), "앞부분 ") << api.name;
  }
}

TEST_F(HttpClientTest, StreamErrorStatusFailsBeforeAnyChunk) {
  for (const auto& api : kApis) {
    fake.script(api.model, {Outcome::rate_limited()});
    int chunks = 0;
    const auto e = provider_error([&] {
      client->stream(ask(api.model, "q"), api.key, [&](const StreamChunk&) { ++chunks; });
    });
    EXPECT_EQ(e.kind, ProviderFailure::rate_limit) << api.name;
    EXPECT_EQ(chunks, 0);
  }
}

TEST_F(HttpClientTest, CallerExceptionEndsTheStreamUnchanged) {
  struct Stop {};
  fake.script("gpt-4.1-mini", {Outcome::pieces({"a", "b", "c"})});
  int seen = 0;
  EXPECT_THROW(client->stream(ask("gpt-4.1-mini", "q"), kOpenAiKey,
                              [&](const StreamChunk&) {
                                if (++seen == 2) throw Stop{};
                              }),
               Stop);
  EXPECT_EQ(seen, 2);
}

TEST_F(HttpClientTest, BadModelIdsAreRefusedWithoutARequest) {
  const std::string models[] = {
      "gpt-4o/../../x", "gemini/gemini 2.5", "claude-3?x=1",  "gemini/",     "gemini/models/x",
      "gpt-4o\n",       "gemini/a#b",        "mistral/large", "gemini/모델", std::string(300, 'a')};
  for (const auto& model : models) {
    const auto e = provider_error([&] { client->chat(ask(model, "q"), kOpenAiKey); });
    EXPECT_EQ(e.kind, ProviderFailure::bad_request) << model;
    EXPECT_EQ(e.http_status, 0);
    const auto s = provider_error([&] { client->stream(ask(model, "q"), kOpenAiKey, {}); });
    EXPECT_EQ(s.kind, ProviderFailure::bad_request) << model;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpClientTest, KeysWithSpaceOrControlCharactersAreRefusedWithoutARequest) {
  const std::string keys[] = {"sk-abc def0123456",
                              "sk-abc\r\nX-Evil: 1",
                              "\tsk-0123456789",
                              "",
                              "sk-\x7f"
                              "0123456789",
                              "sk-키0123456789"};
  for (const auto& api : kApis) {
    for (const auto& key : keys) {
      const auto e = provider_error([&] { client->chat(ask(api.model, "q"), key); });
      EXPECT_EQ(e.kind, ProviderFailure::authentication) << api.name;
      if (!key.empty()) {
        EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
      }
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpClientTest, PlainHttpOnlyToLoopback) {
  ProviderEndpoints refused{"http://example.com/v1", "ftp://127.0.0.1",
                            "https://user:pw@generativelanguage.googleapis.com"};
  const auto strict = make_http_client(refused);
  for (const auto& api : kApis) {
    const auto e = provider_error([&] { strict->chat(ask(api.model, "q"), api.key); });
    EXPECT_EQ(e.kind, ProviderFailure::connection) << api.name;
    EXPECT_EQ(e.http_status, 0);
  }
  EXPECT_NE(std::string(
                provider_error([&] { strict->chat(ask("gpt-4.1-mini", "q"), kOpenAiKey); }).what())
                .find("loopback"),
            std::string::npos);

  const std::string port = std::to_string(fake.port());
  ProviderEndpoints local{"http://localhost:" + port + "/v1/", "http://localhost:" + port,
                          "http://127.0.0.1:" + port + "/"};
  const auto loopback = make_http_client(local);
  for (const auto& api : kApis) {
    EXPECT_EQ(loopback->chat(ask(api.model, "q"), api.key).text, "OK") << api.name;
  }
  EXPECT_EQ(fake.requests().at(0).path, "/v1/chat/completions");
  EXPECT_EQ(fake.requests().at(2).path, "/v1beta/models/gemini-2.5-flash:generateContent");
}

TEST_F(HttpClientTest, SlowAnswersTimeOut) {
  for (const auto& api : kApis) {
    ChatRequest r = ask(api.model, "q");
    r.timeout = 100ms;
    fake.script(api.model, {Outcome::answer("늦은 답").after(300ms)});
    const auto chat = provider_error([&] { client->chat(r, api.key); });
    EXPECT_EQ(chat.kind, ProviderFailure::timeout) << api.name;
    EXPECT_EQ(chat.http_status, 0);
    fake.script(api.model, {Outcome::answer("늦은 답").after(300ms)});
    const auto streamed = provider_error([&] { client->stream(r, api.key, {}); });
    EXPECT_EQ(streamed.kind, ProviderFailure::timeout) << api.name;
  }
}

TEST_F(HttpClientTest, RefusedConnectionAndDroppedAnswer) {
  ProviderEndpoints closed;
  {
    FakeProvider gone;
    gone.start();
    closed = gone.endpoints();
  }
  const auto nowhere = make_http_client(closed);
  const auto refused = provider_error([&] { nowhere->chat(ask("gpt-4.1-mini", "q"), kOpenAiKey); });
  EXPECT_EQ(refused.kind, ProviderFailure::connection);
  EXPECT_EQ(refused.http_status, 0);

  for (const auto& api : kApis) {
    fake.script(api.model, {Outcome::drop()});
    const auto dropped = provider_error([&] { client->chat(ask(api.model, "q"), api.key); });
    EXPECT_EQ(dropped.kind, ProviderFailure::connection) << api.name;
  }
}

TEST_F(HttpClientTest, OddAnswersNeverCrash) {
  struct Case {
    std::string body;
    std::optional<ProviderFailure> kind;  // absent: an empty answer
  };
  const Case cases[] = {
      {"not json at all", ProviderFailure::api_error},
      {"", ProviderFailure::api_error},
      {"{}", ProviderFailure::api_error},
      {"[]", ProviderFailure::api_error},
      {"null", ProviderFailure::api_error},
      {R"({"choices":[{"message":{"content":null}}],"usage":"x"})", ProviderFailure::api_error},
      {R"({"choices":"x","content":7,"candidates":[{"content":{"parts":"x"}}],)"
       R"("usage":{"input_tokens":"a"},"usageMetadata":[]})",
       ProviderFailure::api_error},
      {R"({"choices":[{}],"content":[{"type":"text"}],"candidates":[{}]})",
       ProviderFailure::api_error},
  };
  for (const auto& api : kApis) {
    for (const auto& c : cases) {
      fake.script(api.model, {Outcome::raw(200, c.body)});
      if (c.kind) {
        const auto e = provider_error([&] { client->chat(ask(api.model, "q"), api.key); });
        EXPECT_EQ(e.kind, *c.kind) << api.name << " " << c.body;
      } else {
        const ChatResponse r = client->chat(ask(api.model, "q"), api.key);
        EXPECT_EQ(r.text, "") << api.name << " " << c.body;
      }
    }
    // An error status with a body that is not the provider's JSON.
    fake.script(api.model, {Outcome::raw(502, "<html>Bad Gateway</html>", "text/html")});
    const auto e = provider_error([&] { client->chat(ask(api.model, "q"), api.key); });
    EXPECT_EQ(e.kind, ProviderFailure::unavailable);
    EXPECT_NE(std::string(e.what()).find("HTTP 502"), std::string::npos) << e.what();
  }
}

const Api& api_named(std::string_view name) {
  for (const auto& api : kApis) {
    if (api.name == name) return api;
  }
  throw std::invalid_argument("no such provider in the tests");
}

// A 200 answer in a provider's words that is not one of its successes.
struct NotAnAnswer {
  std::string provider;
  std::string body;
  ProviderFailure kind;
  Quota quota = Quota::none;
};

// Without its format's success shape an answer is a failure of no known kind, unless it carries
// the provider's error object (read as its error answers are) or a refusal, which no retry mends.
TEST_F(HttpClientTest, AnswerWithoutTheSuccessShapeIsAFailure) {
  const NotAnAnswer cases[] = {
      {"openai", "{}", ProviderFailure::api_error},
      {"openai", R"({"choices":[]})", ProviderFailure::api_error},
      {"openai", R"({"choices":null})", ProviderFailure::api_error},
      {"openai", R"({"choices":[{"index":0,"finish_reason":"stop"}]})", ProviderFailure::api_error},
      {"openai", R"({"choices":[{"message":"hi"}]})", ProviderFailure::api_error},
      {"openai", R"({"choices":[{"message":{"role":"assistant","content":7}}]})",
       ProviderFailure::api_error},
      {"openai",
       R"({"choices":[{"message":{"role":"assistant","content":null},"finish_reason":"stop"}]})",
       ProviderFailure::api_error},
      {"openai", R"({"object":"list","data":[{"embedding":[0.1]}]})", ProviderFailure::api_error},
      {"openai", R"({"error":{"message":"The server had an error","type":"server_error"}})",
       ProviderFailure::server_error},
      {"openai",
       R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota",)"
       R"("code":"insufficient_quota"}})",
       ProviderFailure::rate_limit, Quota::credits},
      {"openai", R"({"error":{"message":"Something happened"}})", ProviderFailure::api_error},
      {"openai", R"({"error":"boom"})", ProviderFailure::api_error},
      {"openai",
       R"({"choices":[{"message":{"role":"assistant","content":null,"refusal":"I can't help."},)"
       R"("finish_reason":"stop"}]})",
       ProviderFailure::bad_request},
      {"openai",
       R"({"choices":[{"message":{"role":"assistant","content":null},)"
       R"("finish_reason":"content_filter"}]})",
       ProviderFailure::bad_request},
      {"anthropic", "{}", ProviderFailure::api_error},
      {"anthropic", R"({"type":"message"})", ProviderFailure::api_error},
      {"anthropic", R"({"type":"message","content":"hi"})", ProviderFailure::api_error},
      {"anthropic", R"({"role":"assistant","content":[{"type":"text","text":"hi"}]})",
       ProviderFailure::api_error},
      {"anthropic", R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})",
       ProviderFailure::api_error},
      {"anthropic",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       ProviderFailure::unavailable},
      {"anthropic",
       R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of requests )"
       R"(has exceeded your daily rate limit"}})",
       ProviderFailure::rate_limit, Quota::daily},
      {"anthropic", R"({"type":"message","content":[],"stop_reason":"refusal"})",
       ProviderFailure::bad_request},
      {"gemini", "{}", ProviderFailure::api_error},
      {"gemini", R"({"candidates":[]})", ProviderFailure::api_error},
      {"gemini", R"({"candidates":[{}]})", ProviderFailure::api_error},
      {"gemini", R"({"candidates":[{"content":{"role":"model"},"finishReason":"STOP"}]})",
       ProviderFailure::api_error},
      {"gemini",
       R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"STOP"}]})",
       ProviderFailure::api_error},
      {"gemini", R"({"usageMetadata":{"promptTokenCount":3}})", ProviderFailure::api_error},
      {"gemini",
       R"({"candidates":[{"finishReason":"SAFETY","index":0,"safetyRatings":[{"category":)"
       R"("HARM_CATEGORY_HARASSMENT","probability":"HIGH","blocked":true}]}]})",
       ProviderFailure::bad_request},
      {"gemini", R"({"candidates":[{"content":{"role":"model"},"finishReason":"RECITATION"}]})",
       ProviderFailure::bad_request},
      {"gemini", R"({"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}})",
       ProviderFailure::bad_request},
      {"gemini", R"({"error":{"code":503,"message":"overloaded","status":"UNAVAILABLE"}})",
       ProviderFailure::unavailable},
      {"gemini",
       R"([{"error":{"code":429,"message":"Quota exceeded for GenerateRequestsPerDay",)"
       R"("status":"RESOURCE_EXHAUSTED"}}])",
       ProviderFailure::rate_limit, Quota::daily},
      {"gemini", R"({"error":{"message":"no code"}})", ProviderFailure::api_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.body);
    const Api& api = api_named(c.provider);
    fake.script(api.model, {Outcome::raw(200, c.body)});
    const auto e = provider_error([&] { client->chat(ask(api.model, "q"), api.key); });
    EXPECT_EQ(e.kind, c.kind) << e.what();
    EXPECT_EQ(e.facts.quota, c.quota) << e.what();
    EXPECT_EQ(e.http_status, 200);
    EXPECT_EQ(e.provider, c.provider);
  }
}

// A real success of each provider, however little text it holds.
struct RealAnswer {
  std::string provider;
  std::string body;
  std::string text;
  std::string finish_reason;
};

TEST_F(HttpClientTest, EverySuccessShapeIsStillAnAnswer) {
  const RealAnswer cases[] = {
      // The key check asks for one token: a model may spend it before any text.
      {"openai",
       R"({"id":"c","object":"chat.completion","choices":[{"index":0,"message":{"role":)"
       R"("assistant","content":"","refusal":null},"finish_reason":"length"}],)"
       R"("usage":{"prompt_tokens":8,"completion_tokens":1}})",
       "", "length"},
      {"openai", R"({"choices":[{"message":{"role":"assistant","content":"Hi"}}]})", "Hi", ""},
      {"openai",
       R"({"choices":[{"message":{"content":[{"type":"text","text":"A"},{"type":"text",)"
       R"("text":"B"}]},"finish_reason":"stop"}]})",
       "AB", "stop"},
      {"openai",
       R"({"choices":[{"message":{"role":"assistant","content":null,"tool_calls":[{"id":"t",)"
       R"("type":"function","function":{"name":"f","arguments":"{}"}}]},)"
       R"("finish_reason":"tool_calls"}]})",
       "", "tool_calls"},
      {"openai",
       R"({"choices":[{"message":{"role":"assistant","content":null},"finish_reason":"length"}]})",
       "", "length"},
      {"anthropic",
       R"({"type":"message","role":"assistant","content":[{"type":"text","text":"H"}],)"
       R"("stop_reason":"max_tokens","usage":{"input_tokens":8,"output_tokens":1}})",
       "H", "length"},
      {"anthropic",
       R"({"type":"message","role":"assistant","content":[],"stop_reason":"end_turn"})", "",
       "stop"},
      {"anthropic",
       R"({"type":"message","content":[{"type":"thinking","thinking":"hmm"},{"type":"text",)"
       R"("text":"답"}],"stop_reason":"end_turn"})",
       "답", "stop"},
      // Thinking may spend a small budget before any part is written.
      {"gemini",
       R"({"candidates":[{"content":{"role":"model"},"finishReason":"MAX_TOKENS","index":0}],)"
       R"("usageMetadata":{"promptTokenCount":8,"totalTokenCount":9,"thoughtsTokenCount":1}})",
       "", "length"},
      {"gemini", R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})", "", "length"},
      {"gemini",
       R"({"candidates":[{"content":{"parts":[{"text":"생각","thought":true},{"text":"답"}],)"
       R"("role":"model"},"finishReason":"STOP"}]})",
       "답", "stop"},
      {"gemini", R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"STOP"}]})",
       "", "stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.body);
    const Api& api = api_named(c.provider);
    fake.script(api.model, {Outcome::raw(200, c.body)});
    ChatRequest request = ask(api.model, "ping");
    request.max_tokens = 1;
    const ChatResponse r = client->chat(request, api.key);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.finish_reason, c.finish_reason);
  }
}

// A 200 event stream in a provider's words; `kind` absent: an answer.
struct StreamCase {
  std::string provider;
  std::string events;
  std::optional<ProviderFailure> kind;
};

TEST_F(HttpClientTest, StreamWithoutTheSuccessShapeIsAFailure) {
  const std::string anthropic_start =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"type\":\"message\","
      "\"role\":\"assistant\",\"content\":[],\"usage\":{\"input_tokens\":8,\"output_tokens\":1}}}"
      "\n\n";
  const std::string anthropic_stop = "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
  const StreamCase cases[] = {
      {"openai", "data: [DONE]\n\n", ProviderFailure::api_error},
      {"openai", "data: {}\n\ndata: {\"choices\":[]}\n\ndata: [DONE]\n\n",
       ProviderFailure::api_error},
      {"openai", "data: not json\n\ndata: [DONE]\n\n", ProviderFailure::api_error},
      {"openai", "data: {\"error\":{\"message\":\"boom\",\"type\":\"server_error\"}}\n\n",
       ProviderFailure::server_error},
      {"openai", "", ProviderFailure::connection},
      {"openai",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":null,"
       "\"refusal\":\"I can't\"}}]}\n\ndata: [DONE]\n\n",
       ProviderFailure::bad_request},
      // One token spent before any text.
      {"openai",
       "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"},"
       "\"finish_reason\":null}]}\n\ndata: {\"choices\":[{\"index\":0,\"delta\":{},"
       "\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n",
       std::nullopt},
      {"anthropic", anthropic_stop, ProviderFailure::api_error},
      {"anthropic", "event: message_start\ndata: {\"type\":\"message_start\"}\n\n" + anthropic_stop,
       ProviderFailure::api_error},
      {"anthropic", "data: <html>\n\n" + anthropic_stop, ProviderFailure::api_error},
      {"anthropic",
       "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
       "\"message\":\"Overloaded\"}}\n\n",
       ProviderFailure::unavailable},
      {"anthropic",
       anthropic_start +
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
           "\"refusal\"}}\n\n" +
           anthropic_stop,
       ProviderFailure::bad_request},
      {"anthropic",
       anthropic_start +
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":"
           "\"max_tokens\"},\"usage\":{\"output_tokens\":1}}\n\n" +
           anthropic_stop,
       std::nullopt},
      {"gemini", "", ProviderFailure::api_error},
      {"gemini", "data: {}\n\n", ProviderFailure::api_error},
      {"gemini", "data: [\n\n", ProviderFailure::api_error},
      {"gemini", "data: {\"error\":{\"code\":500,\"message\":\"x\",\"status\":\"INTERNAL\"}}\n\n",
       ProviderFailure::server_error},
      {"gemini", "data: {\"promptFeedback\":{\"blockReason\":\"SAFETY\"}}\n\n",
       ProviderFailure::bad_request},
      {"gemini", "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}]}\n\n",
       ProviderFailure::connection},
      {"gemini",
       "data: {\"candidates\":[{\"content\":{\"role\":\"model\"},\"finishReason\":\"MAX_TOKENS\"}]"
       "}\n\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.events);
    const Api& api = api_named(c.provider);
    fake.script(api.model, {Outcome::raw(200, c.events, "text/event-stream")});
    if (!c.kind) {
      EXPECT_EQ(joined(stream(ask(api.model, "q"), api.key)), "");
      continue;
    }
    const auto e = provider_error([&] { stream(ask(api.model, "q"), api.key); });
    EXPECT_EQ(e.kind, *c.kind) << e.what();
    EXPECT_EQ(e.http_status, 200);
  }
}

// An embedding answer for the texts "a" and "b".
struct EmbeddingCase {
  std::string model;
  std::string body;
  ProviderFailure kind;
  Quota quota = Quota::none;
};

TEST_F(HttpClientTest, EmbeddingsWithoutOneNumericVectorPerTextAreAFailure) {
  const std::string openai = "text-embedding-3-small";
  const std::string gemini = "gemini/gemini-embedding-001";
  const EmbeddingCase cases[] = {
      {openai, "{}", ProviderFailure::api_error},
      {openai, R"({"data":"x"})", ProviderFailure::api_error},
      {openai, R"({"data":[{"index":0,"embedding":[0.5]},{"index":1,"embedding":["a"]}]})",
       ProviderFailure::api_error},
      {openai, R"({"data":[{"index":0,"embedding":[0.5]},{"index":1,"embedding":[]}]})",
       ProviderFailure::api_error},
      {openai, R"({"data":[{"index":0,"embedding":[0.5]},{"index":1}]})",
       ProviderFailure::api_error},
      {openai, R"({"data":[{"index":0,"embedding":[0.5]},{"index":0,"embedding":[0.6]}]})",
       ProviderFailure::api_error},
      {openai, R"({"data":[{"index":0,"embedding":[0.5]},{"index":2,"embedding":[0.6]}]})",
       ProviderFailure::api_error},
      {openai,
       R"({"data":[{"index":0,"embedding":[0.5]},{"index":1,"embedding":[0.6]},)"
       R"({"index":2,"embedding":[0.7]}]})",
       ProviderFailure::api_error},
      {openai, R"({"data":[{"embedding":"AAAAAA=="},{"embedding":"AAAAAA=="}]})",
       ProviderFailure::api_error},
      {openai,
       R"({"error":{"message":"You exceeded your current quota","type":"insufficient_quota",)"
       R"("code":"insufficient_quota"}})",
       ProviderFailure::rate_limit, Quota::credits},
      {gemini, "{}", ProviderFailure::api_error},
      {gemini, R"({"embeddings":[{"values":[0.5]}]})", ProviderFailure::api_error},
      {gemini, R"({"embeddings":[{"values":[0.5]},{}]})", ProviderFailure::api_error},
      {gemini, R"({"embeddings":[{"values":[0.5]},{"values":[0.5,null]}]})",
       ProviderFailure::api_error},
      {gemini, R"({"embeddings":[{"values":[0.5]},{"values":[]}]})", ProviderFailure::api_error},
      {gemini, R"({"error":{"code":503,"message":"overloaded","status":"UNAVAILABLE"}})",
       ProviderFailure::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + " " + c.body);
    fake.script(c.model, {Outcome::raw(200, c.body)});
    const std::string key = provider_of(c.model) == "openai" ? kOpenAiKey : kGeminiKey;
    const auto e = provider_error([&] { client->embed({c.model, {"a", "b"}, 5s}, key); });
    EXPECT_EQ(e.kind, c.kind) << e.what();
    EXPECT_EQ(e.facts.quota, c.quota) << e.what();
    EXPECT_EQ(e.http_status, 200);
  }
}

TEST_F(HttpClientTest, ServesManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 4;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const Api& api = kApis[t % std::size(kApis)];
      for (int i = 0; i < kEach; ++i) {
        if (client->chat(ask(api.model, "q"), api.key).text == "OK") ++answered;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(answered, kThreads * kEach);
  EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace vl::llm
