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

namespace vl::generate {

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
  std::chrono::milliseconds timeout{120000};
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
  std::chrono::milliseconds timeout{120000};
};

struct EmbeddingResponse {
  std::vector<std::vector<float>> vectors;  // input order
  std::int64_t prompt_tokens = 0;
};

// A failed provider request, classified by the names the gateway's rules use:
// retryable "RateLimitError", "Timeout", "APIConnectionError", "InternalServerError",
// "ServiceUnavailableError", "APIError"; fatal "AuthenticationError", "PermissionDeniedError",
// "BadRequestError", "NotFoundError". what() is the provider's error text after the key mask.
struct ProviderError : std::runtime_error {
  ProviderError(std::string class_name_, std::string provider_, int status,
                const std::string& masked_text)
      : std::runtime_error(masked_text),
        class_name(std::move(class_name_)),
        provider(std::move(provider_)),
        http_status(status) {}
  std::string class_name;
  std::string provider;  // "openai", "anthropic", "gemini"
  int http_status = 0;   // 0 when no answer arrived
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

struct ProviderEndpoints {
  std::string openai_base_url = "https://api.openai.com/v1";
  std::string anthropic_base_url = "https://api.anthropic.com";
  std::string gemini_base_url = "https://generativelanguage.googleapis.com";
};

// The HTTPS client over libcurl. `http://` bases are accepted only for loopback hosts.
std::unique_ptr<ProviderClient> make_http_client(const ProviderEndpoints& endpoints);

}  // namespace vl::generate
