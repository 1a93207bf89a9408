// OpenAI chat completions and embeddings.
#include <cstdint>

#include "llm/wire.hpp"

namespace vl::llm::wire {

// Named, so that each provider's helpers keep their plain names beside the others'.
namespace openai {
namespace {

// Reasoning models (o1, o3, o4-mini, gpt-5…) refuse any temperature but their default and take a
// reasoning effort instead; the chat variants of gpt-5 behave like the older models.
bool reasoning_model(std::string_view model) {
  if (model.size() >= 2 && model[0] == 'o' && model[1] >= '1' && model[1] <= '9') return true;
  return model.starts_with("gpt-5") && model.find("chat") == std::string_view::npos;
}

json content_of(const Message& m) {
  if (m.blocks.empty()) return m.content;
  json parts = json::array();
  for (const auto& b : m.blocks) {
    if (b.kind == ContentBlock::Kind::text) {
      parts.push_back({{"type", "text"}, {"text", b.text}});
    } else {
      image_of(b);
      parts.push_back({{"type", "image_url"}, {"image_url", {{"url", b.url}}}});
    }
  }
  return parts;
}

// Message content is a string, null, or (from some models) a list of text parts.
std::string answer_text(const json& message) {
  const json* content = member(message, "content");
  if (!content) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string out;
  if (content->is_array()) {
    for (const auto& part : *content) out += text_of(part, "text");
  }
  return out;
}

std::optional<Usage> usage_of(const json& j) {
  const json* u = member(j, "usage");
  if (!u || !u->is_object()) return std::nullopt;
  return Usage{int_of(*u, "prompt_tokens").value_or(0),
               int_of(*u, "completion_tokens").value_or(0)};
}

// The error object's message with its type and code: "insufficient_quota" is only in the code.
Failure failure_of(int status, const json& error, std::string_view fallback_body) {
  if (!error.is_object()) {
    return {failure_for_status(status),
            "HTTP " + std::to_string(status) + ": " + body_excerpt(fallback_body)};
  }
  std::string text = text_of(error, "message");
  std::string detail;
  for (const char* key : {"type", "code", "param"}) {
    std::string value = text_of(error, key);
    if (value.empty()) continue;
    detail += (detail.empty() ? "" : ", ") + std::string(key) + ": " + value;
  }
  if (status > 0)
    detail += (detail.empty() ? "" : ", ") + std::string("HTTP ") + std::to_string(status);
  if (!detail.empty()) text += (text.empty() ? "(" : " (") + detail + ")";
  ProviderFailure kind = failure_for_status(status);
  if (status == 0 || status / 100 == 2) {
    // An error inside a stream has no status of its own.
    const std::string type = text_of(error, "type") + " " + text_of(error, "code");
    if (type.find("insufficient_quota") != std::string::npos ||
        type.find("rate_limit") != std::string::npos) {
      kind = ProviderFailure::rate_limit;
    } else if (type.find("server_error") != std::string::npos) {
      kind = ProviderFailure::server_error;
    } else if (type.find("invalid_request") != std::string::npos) {
      kind = ProviderFailure::bad_request;
    } else {
      kind = ProviderFailure::api_error;
    }
  }
  return {kind, text};
}

// The first choice of an answer or a chunk, when it is an object; `part` ("message" or "delta")
// must be an object too.
const json* first_choice(const json& j, std::string_view part) {
  const json* choices = member(j, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  const json& first = (*choices)[0];
  const json* inner = member(first, part);
  return inner && inner->is_object() ? &first : nullptr;
}

// A 2xx answer without a completion: its error object read as the error answers are, or no kind.
Failure not_a_completion(const json& answer, std::string_view body, std::string_view what) {
  if (const json* error = member(answer, "error")) return failure_of(200, *error, body);
  return malformed(what, body);
}

// Why a message cannot stand as an answer; absent when it can. Content is text, a list of text
// parts, or null: null is an answer only beside tool calls or when the budget ran out first; a
// refusal or the content filter leaves no answer at all.
std::optional<Failure> unanswered(const json& choice, std::string_view body) {
  const json& message = choice["message"];
  const json* content = member(message, "content");
  if (content && (content->is_string() || content->is_array())) return std::nullopt;
  if (content && !content->is_null()) return malformed("the message content is not text", body);
  if (const std::string refusal = text_of(message, "refusal"); !refusal.empty()) {
    return refused("the model refused: " + body_excerpt(refusal));
  }
  const json* tool_calls = member(message, "tool_calls");
  if ((tool_calls && tool_calls->is_array() && !tool_calls->empty()) ||
      member(message, "function_call")) {
    return std::nullopt;
  }
  const std::string finish = text_of(choice, "finish_reason");
  if (finish == "length") return std::nullopt;
  if (finish == "content_filter") return refused("the content filter withheld the answer");
  return malformed("the message has no content", body);
}

class OpenAiStream final : public StreamReader {
 public:
  void on_event(const SseEvent& event, const Emit& emit) override {
    if (event.data == "[DONE]") {
      done_ = true;
      return;
    }
    const json j = parse(event.data);
    if (j.is_discarded()) {
      throw FailureReport{0, malformed("the stream sent an event that is not JSON", event.data)};
    }
    if (const json* error = member(j, "error")) throw FailureReport{0, failure_of(0, *error, {})};
    StreamChunk chunk;
    if (const json* first = first_choice(j, "delta")) {
      const json& delta = (*first)["delta"];
      if (const std::string refusal = text_of(delta, "refusal"); !refusal.empty()) {
        throw FailureReport{0, refused("the model refused: " + body_excerpt(refusal))};
      }
      answered_ = true;
      chunk.delta = text_of(delta, "content");
      std::string finish = text_of(*first, "finish_reason");
      if (!finish.empty()) chunk.finish_reason = std::move(finish);
    }
    chunk.usage = usage_of(j);
    if (!chunk.delta.empty() || chunk.finish_reason || chunk.usage) emit(chunk);
  }

  void on_end(const Emit&) override {
    if (!done_) {
      throw FailureReport{0, {ProviderFailure::connection, "the stream ended before [DONE]"}};
    }
    if (!answered_) {
      throw FailureReport{
          0, {ProviderFailure::api_error, "the stream ended without a completion chunk"}};
    }
  }

 private:
  bool done_ = false;
  bool answered_ = false;  // a chunk with a choice and its delta arrived
};

class OpenAiWire final : public Wire {
 public:
  explicit OpenAiWire(std::string base) : base_(std::move(base)) {}

  Call chat(const ChatRequest& request, const std::string& model, bool stream,
            const std::string& key) const override {
    json body = {{"model", model}};
    json messages = json::array();
    for (const auto& m : request.messages) {
      messages.push_back({{"role", m.role}, {"content", content_of(m)}});
    }
    body["messages"] = std::move(messages);
    const bool reasoning = reasoning_model(model);
    if (!reasoning) body["temperature"] = request.temperature;
    // The newer name: reasoning models refuse "max_tokens", every chat model takes this one.
    if (request.max_tokens) body["max_completion_tokens"] = *request.max_tokens;
    if (request.json_mode) body["response_format"] = {{"type", "json_object"}};
    if (reasoning && request.reasoning_effort) body["reasoning_effort"] = *request.reasoning_effort;
    if (stream) {
      body["stream"] = true;
      body["stream_options"] = {{"include_usage", true}};
    }
    return {base_ + "/chat/completions", headers(key, stream), dump(body)};
  }

  ChatResponse read_chat(const json& answer, std::string_view body,
                         const ChatRequest&) const override {
    const json* first = first_choice(answer, "message");
    if (!first) {
      throw FailureReport{0, not_a_completion(answer, body, "the answer holds no message")};
    }
    if (auto failure = unanswered(*first, body)) throw FailureReport{0, *std::move(failure)};
    ChatResponse out;
    out.text = answer_text((*first)["message"]);
    out.finish_reason = text_of(*first, "finish_reason");
    out.usage = usage_of(answer);
    return out;
  }

  std::unique_ptr<StreamReader> stream_reader() const override {
    return std::make_unique<OpenAiStream>();
  }

  std::optional<Call> embed(const EmbeddingRequest& request, const std::string& model,
                            const std::string& key) const override {
    const json body = {{"model", model}, {"input", request.texts}, {"encoding_format", "float"}};
    return Call{base_ + "/embeddings", headers(key, false), dump(body)};
  }

  // Each item names its text by index (the order of the list is not promised): the indices must
  // cover every text once.
  EmbeddingResponse read_embeddings(const json& answer, std::string_view body,
                                    std::size_t count) const override {
    const json* data = member(answer, "data");
    if (!data || !data->is_array()) {
      throw FailureReport{0, not_a_completion(answer, body, "the answer holds no embeddings")};
    }
    std::vector<const json*> by_index(count, nullptr);
    std::size_t position = 0;
    for (const auto& item : *data) {
      const json* values = member(item, "embedding");
      if (!values || !numeric_vector(*values)) {
        throw FailureReport{0, malformed("an embedding is not a list of numbers", body)};
      }
      const auto index =
          member(item, "index") ? int_of(item, "index") : std::optional<std::int64_t>(position);
      ++position;
      if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= count ||
          by_index[static_cast<std::size_t>(*index)]) {
        throw FailureReport{0, malformed("the embeddings do not match the texts one to one", body)};
      }
      by_index[static_cast<std::size_t>(*index)] = values;
    }
    if (position != count) {
      throw FailureReport{
          0,
          {ProviderFailure::api_error, "the embedding answer holds " + std::to_string(position) +
                                           " vectors for " + std::to_string(count) + " texts"}};
    }
    EmbeddingResponse out;
    for (const json* values : by_index) {
      std::vector<float> v;
      v.reserve(values->size());
      for (const auto& x : *values) v.push_back(float_of(x));
      out.vectors.push_back(std::move(v));
    }
    if (const json* u = member(answer, "usage")) {
      out.prompt_tokens = int_of(*u, "prompt_tokens").value_or(0);
    }
    return out;
  }

  Failure read_error(int status, std::string_view body) const override {
    const json j = parse(body);
    const json* error = j.is_discarded() ? nullptr : member(j, "error");
    return failure_of(status, error ? *error : json(), body);
  }

 private:
  static std::vector<std::string> headers(const std::string& key, bool stream) {
    return {"Authorization: Bearer " + key,
            stream ? "Accept: text/event-stream" : "Accept: application/json"};
  }

  std::string base_;
};

}  // namespace
}  // namespace openai

std::unique_ptr<Wire> openai_wire(std::string base) {
  return std::make_unique<openai::OpenAiWire>(std::move(base));
}

}  // namespace vl::llm::wire
