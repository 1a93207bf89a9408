#pragma once
// The LLM gateway: every model call of the engine goes through here. It walks a chain of models,
// retries transient failures with back-off, moves on when a model cannot answer, remembers for a
// while which models were slow or out of quota, waits through provider overload for background
// work, turns every final failure into one EngineError with a Korean message, and returns token
// counts and a list-price cost for the caller's ledger row. It writes nothing to the database.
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
#include "core/errors.hpp"
#include "generate/client.hpp"

namespace vl::generate::llm {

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
  std::optional<std::chrono::milliseconds> timeout;  // generate::kRequestTimeout when absent
  // Background work passes kPatience; a person waiting at a button passes nothing.
  std::vector<double> patience;
};

// One chat completion over `model` followed by `options.fallbacks`. Throws EngineError only after
// the whole chain failed.
Completion complete(const std::vector<Message>& messages, const std::string& model,
                    const CompleteOptions& options = {});

struct StreamOptions {
  std::vector<std::string> fallbacks;
  double temperature = 0.7;  // sent unchanged: no Gemini floor
  std::optional<int> max_tokens;
  int max_retries = 3;
  double base_delay = 1.0;
};

// A streaming completion. run() walks the chain in the caller's order until a stream opens and
// hands every text piece, in order, to `on_piece`; then result() gives the Completion. Nothing is
// retried once a piece has been handed on (the owner would see the text twice): a failure in
// mid-stream, or an exception thrown by `on_piece`, reaches the caller unchanged.
class CompletionStream {
 public:
  CompletionStream(std::vector<Message> messages, std::string model, StreamOptions options = {});
  // Runs once; std::logic_error on a second call.
  void run(const std::function<void(std::string_view piece)>& on_piece);
  // std::logic_error before run() has finished.
  const Completion& result() const;

 private:
  std::vector<Message> messages_;
  std::string model_;
  StreamOptions options_;
  bool started_ = false;
  std::optional<Completion> result_;
};

// No fallbacks. An empty list costs nothing and makes no call.
EmbeddingBatch embed(const std::vector<std::string>& texts, const std::string& model,
                     int max_retries = 3, double base_delay = 1.0);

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

// The key store holds a key for the model's provider.
bool has_key(std::string_view model);
// The temperature actually sent: kGemini3Floor for 0 or less to a "gemini-3" model.
double temperature_for(std::string_view model, double temperature);

// Rules over a failure; a null cause is none of them.
bool busy(const std::exception* cause);
bool credits_gone(const std::exception* cause);
bool daily_quota_gone(const std::exception* cause);
// Seconds before retrying after a rate-limit error: the provider's retry hint or
// kRateLimitStep × base × (attempt + 1), capped at kRateLimitCap, plus jitter in [0, base).
double rate_limit_delay(const std::exception* cause, int attempt, double base_delay);

// The next Gemini daily-quota reset (midnight Pacific time) as a UTC instant.
SysTime gemini_daily_reset(std::optional<SysTime> now = std::nullopt);
// A moment in Korea time relative to `now`: "오늘 오후 4시", "내일 오전 9시 30분".
std::string korean_clock_text(SysTime moment, SysTime now);

// Provider id → when its credits were first seen exhausted.
std::map<std::string, SysTime> credits_out();
// One provider, or all when none is given.
void clear_credits(std::optional<std::string_view> provider = std::nullopt);
// Empties the demotion table.
void forget_shaky();
// Makes the provider client ahead of first use.
void warm_up();

// llm.missing_key (428) for a provider.
EngineError missing_key_error(std::string_view provider,
                              std::optional<std::string> detail = std::nullopt);

// The process's provider client, made on first use from the settings' base URLs. Installing one
// (tests) returns the previous; nullptr goes back to making it on first use.
std::shared_ptr<ProviderClient> set_client(std::shared_ptr<ProviderClient> client);
// Source of the back-off jitter as a fraction in [0, 1); nullptr restores the random one.
void set_jitter_source(std::function<double()> unit);

}  // namespace vl::generate::llm
