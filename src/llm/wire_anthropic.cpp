// Anthropic messages.
//
// JSON mode: the messages API has no switch for "any JSON object" (its structured output needs a
// schema), and prefilling the assistant turn with "{" is refused by the newer models. So a JSON
// request gets a system instruction asking for one object only, and the answer is cut to its
// outermost {...}, which drops code fences and prose around it. Callers parse defensively anyway.
#include <algorithm>
#include <utility>

#include "llm/wire.hpp"

namespace vl::llm::wire {

// Named, so that each provider's helpers keep their plain names beside the others'.
namespace anthropic {
namespace {

// Goes out as a finished header line with the chat call that AnthropicWire::chat builds.
constexpr const char* kVersionHeader = "anthropic-version: 2023-06-01";
// chat puts this after the caller's own system text, and read_chat then cuts the reply with
// json_object_text.
constexpr const char* kJsonInstruction =
    "Answer with exactly one JSON object and nothing else: no text before or after it, no code "
    "fences.";

// The API requires max_tokens; the original Claude 3 models allow at most 4096, later ones more,
// and a long post must not be cut at 4096 when the caller set no limit.
int default_max_tokens(std::string_view model) {
  // The 3-5 and 3-7 ids also start with "claude-3-", so they have to be taken out by name:
  // "claude-3-opus-20240229" gets 4096, "claude-3-5-sonnet-20241022" gets 8192. An id of another
  // form falls to 8192 as well.
  const bool claude3 = model.starts_with("claude-3-") && !model.starts_with("claude-3-5") &&
                       !model.starts_with("claude-3-7");
  return claude3 ? 4096 : 8192;
}

// Translates the two common outcomes into "stop" and "length", the words the Gemini wire uses too.
// Another reason, such as "tool_use", passes through unchanged, and an empty one stays empty.
std::string finish_of(const std::string& stop_reason) {
  if (stop_reason == "end_turn" || stop_reason == "stop_sequence") return "stop";
  if (stop_reason == "max_tokens") return "length";
  return stop_reason;
}

// Without blocks the content is a plain string, otherwise an array of typed blocks in the order of
// the message. A block that is not text is taken for an image, and image_of throws when its URL is
// no base64 data URL, so chat can fail before there is a call to send.
json content_of(const Message& m) {
  if (m.blocks.empty()) return m.content;
  json blocks = json::array();
  for (const auto& b : m.blocks) {
    if (b.kind == ContentBlock::Kind::text) {
      blocks.push_back({{"type", "text"}, {"text", b.text}});
    } else {
      const DataUrl image = image_of(b);
      blocks.push_back(
          {{"type", "image"},
           {"source", {{"type", "base64"}, {"media_type", image.mime}, {"data", image.base64}}}});
    }
  }
  return blocks;
}

// Anthropic counts tokens written to or read from the prompt cache apart from input_tokens, so the
// full prompt is the sum: 10 fresh, 200 written and 3000 read give 3210. A missing or non-numeric
// count adds 0.
std::int64_t input_tokens(const json& usage) {
  return int_of(usage, "input_tokens").value_or(0) +
         int_of(usage, "cache_creation_input_tokens").value_or(0) +
         int_of(usage, "cache_read_input_tokens").value_or(0);
}

// Used where the HTTP status cannot tell the kind. The name must match exactly; an unknown one
// becomes api_error.
ProviderFailure failure_for_type(const std::string& type) {
  static const std::pair<std::string_view, ProviderFailure> types[] = {
      {"overloaded_error", ProviderFailure::unavailable},
      {"rate_limit_error", ProviderFailure::rate_limit},
      {"api_error", ProviderFailure::server_error},
      {"authentication_error", ProviderFailure::authentication},
      {"permission_error", ProviderFailure::permission_denied},
      {"not_found_error", ProviderFailure::not_found},
      {"invalid_request_error", ProviderFailure::bad_request},
      {"timeout_error", ProviderFailure::timeout},
  };
  for (const auto& [name, kind] : types) {
    if (name == type) return kind;
  }
  return ProviderFailure::api_error;
}

// Builds the text as message plus details in brackets: status 529 with type "overloaded_error" and
// message "Overloaded" gives "Overloaded (type: overloaded_error, HTTP 529)". When error is not an
// object, an excerpt of the raw body stands in for the message.
Failure failure_of(int status, const json& error, std::string_view fallback_body) {
  if (!error.is_object()) {
    return {failure_for_status(status),
            "HTTP " + std::to_string(status) + ": " + body_excerpt(fallback_body)};
  }
  const std::string type = text_of(error, "type");
  std::string text = text_of(error, "message");
  std::string detail = type.empty() ? "" : "type: " + type;
  // Status 0 stands for "no HTTP status", so it is kept out of the text.
  if (status > 0)
    detail += (detail.empty() ? "" : ", ") + std::string("HTTP ") + std::to_string(status);
  if (!detail.empty()) text += (text.empty() ? "(" : " (") + detail + ")";
  // An error event inside a stream has no status of its own.
  const bool in_stream = status == 0 || status / 100 == 2;
  // read_chat passes 200 for an error found in a successful answer. A 2xx status says nothing
  // about the failure, so the type in the body decides there too.
  return {in_stream ? failure_for_type(type) : failure_for_status(status), text};
}

// A stop that leaves no answer: the model declined to go on.
void check_not_refused(const std::string& stop_reason) {
  // Both readers call this before they hand on a finish reason, so a refusal reaches the caller as
  // a bad_request failure and not as a finished answer.
  if (stop_reason == "refusal") throw FailureReport{0, refused("the model refused to answer")};
}

// Follows one message through its events: message_start opens it, text deltas go straight to emit,
// message_delta brings the stop reason and the token counts, message_stop closes it. The flags are
// not reset, so each stream needs its own reader. Events of other types are ignored.
class AnthropicStream final : public StreamReader {
 public:
  void on_event(const SseEvent& event, const Emit& emit) override {
    const json j = parse(event.data);
    if (j.is_discarded()) {
      throw FailureReport{0, malformed("the stream sent an event that is not JSON", event.data)};
    }
    // The type inside the data comes first; the SSE event name serves only when the data has none.
    std::string type = text_of(j, "type");
    if (type.empty()) type = event.event;
    if (type == "message_start") {
      if (const json* message = member(j, "message");
          message && text_of(*message, "type") == "message") {
        started_ = true;
        if (const json* usage = member(*message, "usage"); usage && usage->is_object()) {
          // These counts are held back until a message_delta arrives, since the output figure is
          // still provisional here.
          input_ = input_tokens(*usage);
          output_ = int_of(*usage, "output_tokens").value_or(0);
          has_usage_ = true;
        }
      }
    } else if (type == "content_block_delta") {
      const json* delta = member(j, "delta");
      // Deltas of other kinds, such as thinking or tool input, are not part of the answer's text.
      if (delta && text_of(*delta, "type") == "text_delta") {
        StreamChunk chunk;
        chunk.delta = text_of(*delta, "text");
        if (!chunk.delta.empty()) emit(chunk);
      }
    } else if (type == "message_delta") {
      StreamChunk chunk;
      if (const json* delta = member(j, "delta")) {
        const std::string stop = text_of(*delta, "stop_reason");
        // Must come before emit, or a refused message would first be reported as finished.
        check_not_refused(stop);
        if (!stop.empty()) chunk.finish_reason = finish_of(stop);
      }
      if (const json* usage = member(j, "usage"); usage && usage->is_object()) {
        // A message_delta often carries output_tokens alone; without this test the input count
        // from message_start would fall to 0. The counts are running totals, so they replace the
        // old ones: a start with 25 in and 1 out, then a delta with 15 out, gives 25 and 15.
        if (member(*usage, "input_tokens")) input_ = input_tokens(*usage);
        output_ = int_of(*usage, "output_tokens").value_or(output_);
        has_usage_ = true;
      }
      if (has_usage_) chunk.usage = Usage{input_, output_};
      if (chunk.finish_reason || chunk.usage) emit(chunk);
    } else if (type == "message_stop") {
      done_ = true;
    } else if (type == "error") {
      const json* error = member(j, "error");
      throw FailureReport{0, failure_of(0, error ? *error : json(), event.data)};
    }
  }

  // The missing end is tested first, so a broken connection is reported as such even when no
  // message had begun. A stream that ended properly but brought no message is an api_error.
  void on_end(const Emit&) override {
    if (!done_) {
      throw FailureReport{0, {ProviderFailure::connection, "the stream ended before message_stop"}};
    }
    if (!started_) {
      throw FailureReport{0, {ProviderFailure::api_error, "the stream ended without a message"}};
    }
  }

 private:
  // Includes the cache tokens, see input_tokens.
  std::int64_t input_ = 0;
  std::int64_t output_ = 0;
  // Tells "no usage reported" from a usage of zeros.
  bool has_usage_ = false;
  bool started_ = false;  // a message_start with its message arrived
  bool done_ = false;
};

// Keeps nothing but the base URL. What must be remembered between events lives in the
// AnthropicStream that stream_reader makes anew per call.
class AnthropicWire final : public Wire {
 public:
  explicit AnthropicWire(std::string base) : base_(std::move(base)) {}

  // The messages API takes system text in a field of its own, so system messages are lifted out of
  // the list and joined with blank lines; the others keep their order.
  Call chat(const ChatRequest& request, const std::string& model, bool stream,
            const std::string& key) const override {
    json body = {{"model", model}};
    std::string system;
    json messages = json::array();
    for (const auto& m : request.messages) {
      if (m.role == "system") {
        system += (system.empty() ? "" : "\n\n") + m.text();
        continue;
      }
      messages.push_back({{"role", m.role}, {"content", content_of(m)}});
    }
    if (request.json_mode) system += (system.empty() ? "" : "\n\n") + std::string(kJsonInstruction);
    if (!system.empty()) body["system"] = system;
    body["messages"] = std::move(messages);
    body["max_tokens"] = request.max_tokens.value_or(default_max_tokens(model));
    // Anthropic accepts temperatures from 0 to 1, so a request for 1.5 goes out as 1.0.
    body["temperature"] = std::clamp(request.temperature, 0.0, 1.0);
    if (stream) body["stream"] = true;
    return {base_ + "/v1/messages",
            {"x-api-key: " + key, kVersionHeader,
             stream ? "Accept: text/event-stream" : "Accept: application/json"},
            dump(body)};
  }

  // A message may hold no block at all when the model ends its turn at once.
  ChatResponse read_chat(const json& answer, std::string_view body,
                         const ChatRequest& request) const override {
    const json* content = member(answer, "content");
    // The shape is tested before the error member, so an error object is looked for only when the
    // answer is no proper message.
    if (text_of(answer, "type") != "message" || !content || !content->is_array()) {
      if (const json* error = member(answer, "error")) {
        throw FailureReport{0, failure_of(200, *error, body)};
      }
      throw FailureReport{0, malformed("the answer is not a message", body)};
    }
    const std::string stop = text_of(answer, "stop_reason");
    check_not_refused(stop);
    ChatResponse out;
    for (const auto& block : *content) {
      // Text blocks are joined without a separator; blocks of other types, such as thinking, are
      // skipped.
      if (text_of(block, "type") == "text") out.text += text_of(block, "text");
    }
    // Possible here because the whole text is at hand; the outermost braces are not known while a
    // stream is still running.
    if (request.json_mode) out.text = json_object_text(out.text);
    out.finish_reason = finish_of(stop);
    if (const json* usage = member(answer, "usage"); usage && usage->is_object()) {
      out.usage = Usage{input_tokens(*usage), int_of(*usage, "output_tokens").value_or(0)};
    }
    return out;
  }

  std::unique_ptr<StreamReader> stream_reader() const override {
    return std::make_unique<AnthropicStream>();
  }

  // Anthropic offers no embeddings endpoint, so there is no call to make and read_embeddings has
  // nothing to read.
  std::optional<Call> embed(const EmbeddingRequest&, const std::string&,
                            const std::string&) const override {
    return std::nullopt;
  }

  EmbeddingResponse read_embeddings(const json&, std::string_view, std::size_t) const override {
    return {};
  }

  Failure read_error(int status, std::string_view body) const override {
    const json j = parse(body);
    // A body that is not JSON, such as a proxy's HTML page, leads to a null error, and failure_of
    // then quotes the body.
    const json* error = j.is_discarded() ? nullptr : member(j, "error");
    return failure_of(status, error ? *error : json(), body);
  }

 private:
  std::string base_;
};

}  // namespace
}  // namespace anthropic

std::unique_ptr<Wire> anthropic_wire(std::string base) {
  return std::make_unique<anthropic::AnthropicWire>(std::move(base));
}

}  // namespace vl::llm::wire
