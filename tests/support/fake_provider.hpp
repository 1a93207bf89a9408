#pragma once
// A loopback stand-in for the model providers. One server speaks all three wire formats at their
// real paths, so the three base-URL settings all point at it:
//   OpenAI     {base_url()}/v1     POST /v1/chat/completions, /v1/embeddings
//   Anthropic  {base_url()}        POST /v1/messages
//   Gemini     {base_url()}        POST /v1beta/models/{model}:generateContent,
//                                  :streamGenerateContent?alt=sse, :batchEmbedContents
// Each model has a queue of scripted outcomes, taken one per request; an empty queue answers with
// the default outcome. Every request is recorded (headers, JSON body) for assertions.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "llm/client.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vl::test {

// What the fake does with one request. Bodies, error types and statuses are written the way the
// addressed provider writes them.
struct Outcome {
  enum class Kind {
    answer,        // a chat answer (streams send it in pieces); embedding requests get vectors
    error,         // `status` with the provider's error body around `message`
    bad_key,       // OpenAI 401 echoing the key it got; Anthropic 401; Gemini 400 API_KEY_INVALID
    rate_limited,  // 429 per-minute limit; Gemini adds a retryDelay hint
    daily_quota,   // 429 per-day quota; Gemini adds a retryDelay hint
    credits_out,   // OpenAI 429 insufficient_quota; Anthropic 400 credit balance too low
    overloaded,    // 503 (Anthropic 529 overloaded_error)
    raw,           // `status` with `body` as given
    drop,          // headers, then the connection closes without a body
  };

  static Outcome answer(std::string text, llm::Usage usage = {10, 5});
  // A stream in exactly these pieces (a plain request gets them joined).
  static Outcome pieces(std::vector<std::string> pieces, llm::Usage usage = {10, 5});
  static Outcome error(int status, std::string message);
  static Outcome bad_key();
  static Outcome rate_limited(int retry_seconds = 14);
  static Outcome daily_quota(int retry_seconds = 14);
  static Outcome credits_out();
  static Outcome overloaded();
  static Outcome raw(int status, std::string body, std::string content_type = "application/json");
  static Outcome drop();

  // Waits this long before answering (the client sees silence).
  Outcome& after(std::chrono::milliseconds delay);
  // No usage figures anywhere in the answer or stream.
  Outcome& without_usage();
  // Finishes on the output limit (OpenAI "length", Anthropic "max_tokens", Gemini "MAX_TOKENS").
  Outcome& truncated();
  // Streams: the connection closes after this many pieces.
  Outcome& drop_after(std::size_t count);
  // Streams: an overload error event after this many pieces.
  Outcome& fail_after(std::size_t count, std::string message);
  // Embeddings: vectors of this length.
  Outcome& dimension(int length);

  Kind kind = Kind::answer;
  std::string text;
  std::vector<std::string> stream_pieces;  // empty: `text` split after each space
  std::optional<llm::Usage> usage;
  bool length_finish = false;
  int status = 200;
  std::string message;
  int retry_seconds = 14;
  std::string body;
  std::string content_type;
  std::chrono::milliseconds delay{0};
  std::optional<std::size_t> drop_after_pieces;
  std::optional<std::size_t> fail_after_pieces;
  std::string fail_message;
  int vector_length = 0;  // 0: the fake's dimension
};

struct RecordedRequest {
  std::string provider;                        // "openai", "anthropic", "gemini"
  std::string kind;                            // "chat", "stream", "embed"
  std::string model;                           // as on the wire (no "gemini/" prefix)
  std::string path;                            // without the query
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  nlohmann::json body;                         // discarded when the body was not JSON
  // Empty when absent.
  std::string header(std::string_view lower_case_name) const;
};

class FakeProvider {
 public:
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  // Binds 127.0.0.1 on a free port and serves.
  void start();
  void stop();
  int port() const { return port_; }
  std::string base_url() const;  // http://127.0.0.1:{port}
  llm::ProviderEndpoints endpoints() const;
  // VL_OPENAI_BASE_URL, VL_ANTHROPIC_BASE_URL and VL_GEMINI_BASE_URL pointing here.
  std::map<std::string, std::string> environment() const;

  // Appends to the model's queue. "gemini/gemini-2.5-flash" and "gemini-2.5-flash" are one model.
  void script(std::string_view model, std::vector<Outcome> outcomes);
  // The answer when a model's queue is empty; initially Outcome::answer("OK").
  void set_default(Outcome outcome);
  // Length of embedding vectors unless an outcome says otherwise; initially 8.
  void set_dimension(int length);
  // Outcomes not yet taken for the model.
  std::size_t pending(std::string_view model) const;
  // Asked first for every request; an empty answer falls through to the model's queue. For
  // answers that depend on what was asked, when concurrent requests would race for a queue.
  using Responder = std::function<std::optional<Outcome>(const RecordedRequest&)>;
  void set_responder(Responder responder);
  // The most requests that were being answered at the same moment.
  std::size_t max_in_flight() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view model) const;
  bool wait_for_requests(std::size_t at_least, std::chrono::milliseconds timeout) const;
  // Forgets scripts, records and settings.
  void clear();

  // The vector the fake returns for a text: deterministic, different for different texts.
  static std::vector<float> vector_for(std::string_view text, int length);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  Outcome next(const std::string& model);
  Outcome next_for(const RecordedRequest& record);
  void pause(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Outcome>, std::less<>> scripts_;
  Outcome default_ = Outcome::answer("OK");
  int dimension_ = 8;
  std::vector<RecordedRequest> records_;
  Responder responder_;
  std::size_t in_flight_ = 0;
  std::size_t max_in_flight_ = 0;
};

}  // namespace vl::test
