#pragma once
// The LLM gateway: every model call of the engine goes through here. It walks a chain of models,
// retries transient failures with back-off, moves on when a model cannot answer, remembers for a
// while which models were slow or out of quota, waits through provider overload for background
// work, turns every final failure into one EngineError with a Korean message, and returns token
// counts and a list-price cost for the caller's ledger row. It writes nothing to the database.
//
// Its state (keys, demotions, exhausted credits, the AI-wait note, the provider client) lives in
// one Gateway made at start and handed to whatever calls a model.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "llm/client.hpp"

namespace vl::llm {
class AiWait;
class KeyStore;
}  // namespace vl::llm

namespace vl::llm {

// Demotion after a time-out, an exhausted daily quota, or overload that outlived the retries.
inline constexpr double kShakySeconds = 600.0;
// Demotion after a per-minute limit when the gateway switches instead of waiting.
inline constexpr double kRateLimitedSeconds = 60.0;
// A temperature of 0 makes Gemini 3 models hang until the time-out.
inline constexpr double kGemini3Floor = 0.2;
// Pauses before the second, third and fourth pass over a chain that failed only from overload.
inline const std::vector<double> kPatience = {30.0, 60.0, 120.0};
// The AI-wait note is refreshed at least this often during a patient pause.
inline constexpr double kPatienceTick = 20.0;
inline constexpr double kRateLimitCap = 30.0;
inline constexpr double kRateLimitStep = 8.0;

struct Completion {
  std::string text;
  std::string model;  // the model that answered, possibly a fallback
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;  // list price
  std::string finish_reason = "stop";
  // A truncated body must not be used unchanged.
  bool truncated() const { return finish_reason == "length"; }
};

struct EmbeddingBatch {
  std::vector<std::vector<float>> vectors;  // input order
  std::int64_t prompt_tokens = 0;
  double cost_usd = 0.0;
};

struct CompleteOptions {
  std::vector<std::string> fallbacks;
  double temperature = 0.7;
  std::optional<int> max_tokens;
  bool json_mode = false;
  int max_retries = 3;
  double base_delay = 1.0;  // seconds
  // Sent to Gemini candidates only: other providers refuse it or bill it as thinking.
  std::optional<std::string> reasoning_effort;
  std::optional<std::chrono::milliseconds> timeout;  // llm::kRequestTimeout when absent
  // Background work passes kPatience; a person waiting at a button passes nothing.
  std::vector<double> patience;
};

struct StreamOptions {
  std::vector<std::string> fallbacks;
  double temperature = 0.7;  // sent unchanged: no Gemini floor
  std::optional<int> max_tokens;
  int max_retries = 3;
  double base_delay = 1.0;
};

struct ImageMessage {
  Message message;
  // Photos that could not be prepared: they are not in the message at all (a photo never leaves
  // the PC with its metadata), so the caller treats them as unanswered.
  std::vector<std::filesystem::path> left_out;
};

// A block-list message: a text block with `text`, then for each image (in order) its label as a
// text block when labels are given, and the prepared photo as an inline JPEG data URL. Labels of
// another count than the images fail with std::invalid_argument before any photo is read.
ImageMessage image_message(const std::string& text,
                           const std::vector<std::filesystem::path>& images,
                           const std::string& role = "user",
                           const std::optional<std::vector<std::string>>& labels = std::nullopt);

// The temperature actually sent: kGemini3Floor for 0 or less to a "gemini-3" model.
double temperature_for(std::string_view model, double temperature);

// Rules over a failure; a null cause is none of them.
bool busy(const std::exception* cause);
bool credits_gone(const std::exception* cause);
bool daily_quota_gone(const std::exception* cause);

// The next Gemini daily-quota reset (midnight Pacific time) as a UTC instant.
SysTime gemini_daily_reset(std::optional<SysTime> now = std::nullopt);
// A moment in Korea time relative to `now`: "오늘 오후 4시", "내일 오전 9시 30분".
std::string korean_clock_text(SysTime moment, SysTime now);

// llm.missing_key (428) for a provider.
EngineError missing_key_error(std::string_view provider,
                              std::optional<std::string> detail = std::nullopt);

struct GatewayOptions {
  // Where the provider client is pointed: endpoints_of(settings) in the engine.
  ProviderEndpoints endpoints;
  // A client to use as it is. Without one, `make_client` (make_http_client when empty) makes it
  // from `endpoints` on first use, which is when the HTTPS library is loaded.
  std::shared_ptr<ProviderClient> client;
  std::function<std::shared_ptr<ProviderClient>(const ProviderEndpoints&)> make_client;
  // The back-off jitter as a fraction in [0, 1); uniformly random when empty.
  std::function<double()> jitter;
  // A provider without an injected key may take it from its environment variable. Never in the
  // packaged build: a key that happens to sit in the PC's environment must not be billed there.
  bool env_fallback = !kPackagedBuild;
};

// Safe to use from many threads at once.
class Gateway {
 public:
  explicit Gateway(GatewayOptions options = {});
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  KeyStore& keys();
  const KeyStore& keys() const;
  // The note the shell polls while a long job waits on the AI.
  AiWait& ai_wait();
  const AiWait& ai_wait() const;

  // One chat completion over `model` followed by `options.fallbacks`. Throws EngineError only
  // after the whole chain failed.
  Completion complete(const std::vector<Message>& messages, const std::string& model,
                      const CompleteOptions& options = {});

  // No fallbacks. An empty list costs nothing and makes no call.
  EmbeddingBatch embed(const std::vector<std::string>& texts, const std::string& model,
                       int max_retries = 3, double base_delay = 1.0);

  // The key store holds a key for the model's provider. Never loads the provider client.
  bool has_key(std::string_view model) const;

  // Seconds before retrying after a rate-limit error: the provider's retry hint or
  // kRateLimitStep × base × (attempt + 1), capped at kRateLimitCap, plus jitter in [0, base).
  double rate_limit_delay(const std::exception* cause, int attempt, double base_delay) const;

  // Provider id → when its credits were first seen exhausted.
  std::map<std::string, SysTime> credits_out() const;
  // One provider, or all when none is given.
  void clear_credits(std::optional<std::string_view> provider = std::nullopt);
  // Empties the demotion table.
  void forget_shaky();
  // Makes the provider client ahead of first use.
  void warm_up();

 private:
  friend class CompletionStream;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A streaming completion. run() walks the chain in the caller's order until a stream opens and
// hands every text piece, in order, to `on_piece`; then result() gives the Completion. Nothing is
// retried once a piece has been handed on (the owner would see the text twice): a failure in
// mid-stream, or an exception thrown by `on_piece`, reaches the caller unchanged.
class CompletionStream {
 public:
  // The gateway outlives the stream.
  CompletionStream(Gateway& gateway, std::vector<Message> messages, std::string model,
                   StreamOptions options = {});
  // Runs once; std::logic_error on a second call.
  void run(const std::function<void(std::string_view piece)>& on_piece);
  // std::logic_error before run() has finished.
  const Completion& result() const;

 private:
  Gateway& gateway_;
  std::vector<Message> messages_;
  std::string model_;
  StreamOptions options_;
  bool started_ = false;
  std::optional<Completion> result_;
};

}  // namespace vl::llm
