#pragma once
// The three providers' wire formats behind one shape, so the transport and the client stay
// ignorant of them. Private to the provider client.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/client.hpp"
#include "llm/wire_sse.hpp"

namespace vl::llm::wire {

using json = nlohmann::json;

// One HTTP request to make; `headers` hold the key and never reach a log.
struct Call {
  std::string url;
  std::vector<std::string> headers;
  std::string body;
};

// A classified failure before the key mask: the client masks `text` before it leaves.
struct Failure {
  ProviderFailure kind = ProviderFailure::api_error;
  std::string text;
};

// Thrown by readers for a 2xx answer that is no success: the error the provider reported in it,
// a refusal, or an answer without the format's success shape.
struct FailureReport {
  int status = 0;
  Failure failure;
};

using Emit = std::function<void(const StreamChunk&)>;

class StreamReader {
 public:
  virtual ~StreamReader() = default;
  // Throws FailureReport for an error event, a refusal, or data that is not JSON.
  virtual void on_event(const SseEvent& event, const Emit& emit) = 0;
  // The stream ended without a transport failure; throws FailureReport when it ended too early or
  // without any event of the success shape.
  virtual void on_end(const Emit& emit) = 0;
};

class Wire {
 public:
  virtual ~Wire() = default;
  virtual Call chat(const ChatRequest& request, const std::string& model, bool stream,
                    const std::string& key) const = 0;
  // A 2xx answer, read and as it came; throws FailureReport unless it has the success shape.
  virtual ChatResponse read_chat(const json& answer, std::string_view body,
                                 const ChatRequest& request) const = 0;
  virtual std::unique_ptr<StreamReader> stream_reader() const = 0;
  // Absent when the provider offers no embeddings.
  virtual std::optional<Call> embed(const EmbeddingRequest& request, const std::string& model,
                                    const std::string& key) const = 0;
  // Throws FailureReport unless the answer holds one numeric vector per text.
  virtual EmbeddingResponse read_embeddings(const json& answer, std::string_view body,
                                            std::size_t count) const = 0;
  // A non-2xx answer, its body as it came.
  virtual Failure read_error(int status, std::string_view body) const = 0;
};

std::unique_ptr<Wire> openai_wire(std::string base);
std::unique_ptr<Wire> anthropic_wire(std::string base);
std::unique_ptr<Wire> gemini_wire(std::string base);

// --- helpers shared by the formats ---

// JSON text; invalid UTF-8 from callers is replaced instead of throwing.
std::string dump(const json& j);
// Discarded (is_discarded()) when `text` is not JSON.
json parse(std::string_view text);

// Lenient reads: a missing member or a value of another type gives the fallback.
const json* member(const json& j, std::string_view key);
std::string text_of(const json& j, std::string_view key);
std::optional<std::int64_t> int_of(const json& j, std::string_view key);
// A vector component; anything but a finite number within float range reads as 0.
float float_of(const json& j);

// What the providers' HTTP statuses stand for; api_error for any other.
ProviderFailure failure_for_status(int status);
// What the gateway's rules need from a failure's text (after the key mask): overload named in
// words whatever the status, exhausted credits, a daily quota behind a rate limit, and the
// provider's retry hint.
FailureFacts facts_of(ProviderFailure kind, std::string_view text);
// Up to `limit` code points of a body that is not the provider's error JSON.
std::string body_excerpt(std::string_view body, std::size_t limit = 300);

// A 2xx answer that has neither its format's success shape nor an error object: no kind is
// known. `what` names what is missing; the start of the body follows it.
Failure malformed(std::string_view what, std::string_view body);
// The provider declined to answer (a safety block, a model's refusal): the same request would be
// declined again, so it is not worth another try.
Failure refused(std::string text);
// An embedding: at least one component, every one a number.
bool numeric_vector(const json& j);

struct DataUrl {
  std::string mime;
  std::string base64;
};
// "data:image/png;base64,AAAA" split; absent for anything else (photos travel inline only).
std::optional<DataUrl> parse_data_url(std::string_view url);
// Throws FailureReport{0, bad_request} for an image block that is not an inline image.
DataUrl image_of(const ContentBlock& block);

// Text of a JSON-mode answer cut to its outermost object: code fences and prose around it are
// dropped. Text without an object comes back unchanged.
std::string json_object_text(std::string_view text);

}  // namespace vl::llm::wire
