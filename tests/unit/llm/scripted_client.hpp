#pragma once
// A provider client that answers from a script per model and records every request, for tests
// of the gateway's rules without a network.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "llm/ai_wait.hpp"
#include "llm/client.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "llm/providers.hpp"
#include "print.hpp"
#include "support/engine_error.hpp"

namespace vl::test {

struct Step {
  std::optional<llm::ProviderFailure> error;  // throws a ProviderError of this kind
  std::string error_text;
  llm::FailureFacts facts;  // of the error
  llm::ChatResponse response;
  std::vector<llm::StreamChunk> chunks;  // streamed before any error
  llm::EmbeddingResponse embedding;
  bool plain_exception = false;  // throws std::runtime_error instead
};

inline Step answer(std::string text, std::optional<llm::Usage> usage = std::nullopt,
                   std::string finish = "stop") {
  Step s;
  s.response = {std::move(text), std::move(finish), usage};
  return s;
}

inline Step fail(llm::ProviderFailure kind, std::string text = "", llm::FailureFacts facts = {}) {
  Step s;
  s.error = kind;
  s.error_text = std::move(text);
  s.facts = facts;
  return s;
}

// Facts the client reads from an answer, as the scripted errors carry them.
inline llm::FailureFacts no_credits() {
  return {false, llm::Quota::credits, std::nullopt};
}
inline llm::FailureFacts daily_quota() {
  return {false, llm::Quota::daily, std::nullopt};
}
inline llm::FailureFacts retry_hint(double seconds) {
  return {false, llm::Quota::none, seconds};
}

inline Step chunks(std::vector<llm::StreamChunk> c) {
  Step s;
  s.chunks = std::move(c);
  return s;
}

inline Step vectors(std::vector<std::vector<float>> v, std::int64_t tokens) {
  Step s;
  s.embedding = {std::move(v), tokens};
  return s;
}

class ScriptedClient final : public llm::ProviderClient {
 public:
  struct Call {
    std::string kind;  // "chat", "stream", "embed"
    llm::ChatRequest request;
    std::vector<std::string> texts;  // embed
    std::string key;
  };

  // The last step repeats once the others are used up.
  void script(const std::string& model, std::vector<Step> steps) {
    std::lock_guard lock(mutex_);
    steps_[model] = std::deque<Step>(steps.begin(), steps.end());
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> models_called() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.request.model);
    return out;
  }
  int count(const std::string& model) const {
    int n = 0;
    for (const auto& c : calls()) n += c.request.model == model;
    return n;
  }

  llm::ChatResponse chat(const llm::ChatRequest& request, const std::string& api_key) override {
    const Step s = next("chat", request, {}, api_key);
    throw_if_error(s, request.model);
    return s.response;
  }

  void stream(const llm::ChatRequest& request, const std::string& api_key,
              const std::function<void(const llm::StreamChunk&)>& on_chunk) override {
    const Step s = next("stream", request, {}, api_key);
    for (const auto& c : s.chunks) on_chunk(c);
    throw_if_error(s, request.model);
  }

  llm::EmbeddingResponse embed(const llm::EmbeddingRequest& request,
                               const std::string& api_key) override {
    llm::ChatRequest as_chat;
    as_chat.model = request.model;
    const Step s = next("embed", as_chat, request.texts, api_key);
    throw_if_error(s, request.model);
    return s.embedding;
  }

 private:
  Step next(const char* kind, const llm::ChatRequest& request, std::vector<std::string> texts,
            const std::string& key) {
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, request, std::move(texts), key});
    auto it = steps_.find(request.model);
    if (it == steps_.end() || it->second.empty()) {
      return fail(llm::ProviderFailure::not_found, "no script for " + request.model);
    }
    Step s = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return s;
  }

  static void throw_if_error(const Step& s, const std::string& model) {
    if (s.plain_exception) throw std::runtime_error(s.error_text);
    if (s.error) {
      throw llm::ProviderError(*s.error, llm::provider_of(model), 0, s.error_text, s.facts);
    }
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Step>> steps_;
  std::vector<Call> calls_;
};

// Options of a gateway over `client`: a fixed jitter, and no key from the environment.
inline llm::GatewayOptions scripted(std::shared_ptr<ScriptedClient> client,
                                    double jitter_fraction = 0.0) {
  llm::GatewayOptions o;
  o.client = std::move(client);
  o.jitter = [jitter_fraction] { return jitter_fraction; };
  o.env_fallback = false;
  return o;
}

// A gateway of its own over a scripted client.
struct GatewayHarness {
  explicit GatewayHarness(double jitter_fraction = 0.0)
      : client(std::make_shared<ScriptedClient>()), gateway(scripted(client, jitter_fraction)) {}

  std::shared_ptr<ScriptedClient> client;
  llm::Gateway gateway;
};

}  // namespace vl::test
