#pragma once
// The provider client: one request to one model of OpenAI, Anthropic or Google Gemini. It knows
// the wire formats and classifies failures; chains, retries and cost live in the gateway.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/enum_text.hpp"

namespace vl {
struct Settings;
}

namespace vl::llm {

// The longest a provider request may take; a stream's time-out bounds each silence instead.
inline constexpr std::chrono::milliseconds kRequestTimeout{120000};

// One block of a message: text, or an image given as a data URL.
struct ContentBlock {
  enum class Kind { text, image_url };
  Kind kind = Kind::text;
  std::string text;  // Kind::text
  std::string url;   // Kind::image_url: "data:{mime};base64,{bytes}"
};

struct Message {
  std::string role;  // "system", "user" or "assistant"
  // Plain text, or a block list when `blocks` is not empty.
  std::string content;
  std::vector<ContentBlock> blocks;

  // The plain text: `content`, or every text block joined by a line break.
  std::string text() const;
};

struct ChatRequest {
  std::string model;  // as configured, provider prefix included ("gemini/gemini-3.5-flash")
  std::vector<Message> messages;
  double temperature = 0.7;
  std::optional<int> max_tokens;
  bool json_mode = false;
  std::optional<std::string> reasoning_effort;
  std::chrono::milliseconds timeout = kRequestTimeout;
};

struct Usage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
};

struct ChatResponse {
  std::string text;
  std::string finish_reason;   // as the provider said it, mapped to "stop"/"length" where known
  std::optional<Usage> usage;  // absent when the provider reported none
};

struct StreamChunk {
  std::string delta;
  std::optional<std::string> finish_reason;
  std::optional<Usage> usage;  // normally only on the last chunk
};

struct EmbeddingRequest {
  std::string model;
  std::vector<std::string> texts;
  std::chrono::milliseconds timeout = kRequestTimeout;
};

struct EmbeddingResponse {
  std::vector<std::vector<float>> vectors;  // input order
  std::int64_t prompt_tokens = 0;
};

// What went wrong with a provider request, decided where the answer is read. The first six are
// worth another try; the other four mean the request itself is refused.
enum class ProviderFailure {
  rate_limit,
  timeout,
  connection,
  server_error,
  unavailable,
  api_error,
  authentication,
  permission_denied,
  bad_request,
  not_found,
};

constexpr bool retryable(ProviderFailure kind) {
  switch (kind) {
    case ProviderFailure::rate_limit:
    case ProviderFailure::timeout:
    case ProviderFailure::connection:
    case ProviderFailure::server_error:
    case ProviderFailure::unavailable:
    case ProviderFailure::api_error:
      return true;
    case ProviderFailure::authentication:
    case ProviderFailure::permission_denied:
    case ProviderFailure::bad_request:
    case ProviderFailure::not_found:
      break;
  }
  return false;
}

// Which allowance of the account ran out, when the answer says so.
enum class Quota { none, credits, daily };

// What the gateway's rules need from an answer beyond its kind.
struct FailureFacts {
  // The provider said it is overloaded or unavailable, whatever the kind.
  bool overloaded = false;
  Quota quota = Quota::none;
  // The wait the provider asked for before the next try.
  std::optional<double> retry_after_seconds;
};

// A failed provider request. what() is the provider's error text after the key mask.
struct ProviderError : std::runtime_error {
  ProviderError(ProviderFailure kind_, std::string provider_, int status,
                const std::string& masked_text, FailureFacts facts_ = {})
      : std::runtime_error(masked_text),
        kind(kind_),
        provider(std::move(provider_)),
        http_status(status),
        facts(facts_) {}
  ProviderFailure kind;
  std::string provider;  // "openai", "anthropic", "gemini"
  int http_status = 0;   // 0 when no answer arrived
  FailureFacts facts;
};

class ProviderClient {
 public:
  virtual ~ProviderClient() = default;
  // The key is an argument of the one request; the client never keeps it.
  virtual ChatResponse chat(const ChatRequest& request, const std::string& api_key) = 0;
  // Calls `on_chunk` as chunks arrive. A failure before the first chunk means the stream never
  // opened; after it, the failure is mid-stream. Both throw ProviderError.
  virtual void stream(const ChatRequest& request, const std::string& api_key,
                      const std::function<void(const StreamChunk&)>& on_chunk) = 0;
  virtual EmbeddingResponse embed(const EmbeddingRequest& request, const std::string& api_key) = 0;
};

// The base URLs the client speaks to. They have no defaults of their own: the settings hold them.
struct ProviderEndpoints {
  std::string openai_base_url;
  std::string anthropic_base_url;
  std::string gemini_base_url;
};

ProviderEndpoints endpoints_of(const Settings& settings);

// The HTTPS client over libcurl. `http://` bases are accepted only for loopback hosts.
std::unique_ptr<ProviderClient> make_http_client(const ProviderEndpoints& endpoints);

}  // namespace vl::llm

// The texts are the names failures go by in logs and in the `detail` of llm.* errors.
VL_ENUM_TEXT(vl::llm::ProviderFailure, {vl::llm::ProviderFailure::rate_limit, "RateLimitError"},
             {vl::llm::ProviderFailure::timeout, "Timeout"},
             {vl::llm::ProviderFailure::connection, "APIConnectionError"},
             {vl::llm::ProviderFailure::server_error, "InternalServerError"},
             {vl::llm::ProviderFailure::unavailable, "ServiceUnavailableError"},
             {vl::llm::ProviderFailure::api_error, "APIError"},
             {vl::llm::ProviderFailure::authentication, "AuthenticationError"},
             {vl::llm::ProviderFailure::permission_denied, "PermissionDeniedError"},
             {vl::llm::ProviderFailure::bad_request, "BadRequestError"},
             {vl::llm::ProviderFailure::not_found, "NotFoundError"});
VL_ENUM_TEXT(vl::llm::Quota, {vl::llm::Quota::none, "none"}, {vl::llm::Quota::credits, "credits"},
             {vl::llm::Quota::daily, "daily"});
