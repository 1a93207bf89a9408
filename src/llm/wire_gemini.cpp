// Google Gemini generateContent, streamGenerateContent (server-sent events) and batch embeddings.
// The key travels in the x-goog-api-key header only: URLs end up in proxies' and servers' logs.
//
// Reasoning effort: Gemini 3 and later take a thinking level, 2.5 a token budget, older models
// nothing (they refuse the field). "minimal", "none" and "low" → level "low" / budget 1024 (the
// lowest setting every model of the family accepts: 2.5 Pro cannot switch thinking off);
// "medium" → "medium" / 8192; "high" and "xhigh" → "high" / 24576; anything else is left out.
#include <utility>

#include "llm/wire.hpp"

namespace vl::llm::wire {

// Named, so that each provider's helpers keep their plain names beside the others'.
namespace gemini {
namespace {

// Only compared by thinking_config, to choose the form of the thinking setting.
struct Version {
  int major = 0;
  int minor = 0;
};

// "gemini-2.5-flash" → 2.5; absent for ids without a version ("gemini-flash-latest").
std::optional<Version> version_of(std::string_view model) {
  constexpr std::string_view prefix = "gemini-";
  if (!model.starts_with(prefix)) return std::nullopt;
  std::string_view rest = model.substr(prefix.size());
  // Takes leading digits off rest and returns their value, so successive calls walk through the
  // version. At most four digits are read, which keeps the value well within int; no digit at all
  // means no number.
  auto number = [&rest]() -> std::optional<int> {
    int value = 0;
    std::size_t i = 0;
    while (i < rest.size() && i < 4 && rest[i] >= '0' && rest[i] <= '9') {
      value = value * 10 + (rest[i] - '0');
      ++i;
    }
    if (i == 0) return std::nullopt;
    rest.remove_prefix(i);
    return value;
  };
  const auto major = number();
  if (!major) return std::nullopt;
  Version v{*major, 0};
  // For "gemini-2.5-flash" rest is now ".5-flash", and the minor becomes 5. "gemini-3-pro" has no
  // dot here and stays 3.0.
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    v.minor = number().value_or(0);
  }
  return v;
}

// An absent result tells chat to leave the field out, which is needed for older models that refuse
// it: "gemini-2.0-flash" with "high" gives nothing, "gemini-2.5-flash" with "high" a budget of
// 24576.
std::optional<json> thinking_config(std::string_view model, const std::string& effort) {
  const auto version = version_of(model);
  if (!version) return std::nullopt;
  const bool low = effort == "low" || effort == "minimal" || effort == "none";
  const bool medium = effort == "medium";
  const bool high = effort == "high" || effort == "xhigh";
  // Past this line exactly one of the three flags is set, so the last branch of the conditionals
  // below can only mean high.
  if (!low && !medium && !high) return std::nullopt;
  if (version->major >= 3) {
    return json{{"thinkingLevel", low ? "low" : medium ? "medium" : "high"}};
  }
  if (version->major == 2 && version->minor >= 5) {
    return json{{"thinkingBudget", low ? 1024 : medium ? 8192 : 24576}};
  }
  return std::nullopt;
}

// Gives the same words as the Anthropic wire. Other reasons stay as Google writes them, and an
// empty one, from a chunk in mid-stream, stays empty.
std::string finish_of(const std::string& reason) {
  if (reason == "STOP") return "stop";
  if (reason == "MAX_TOKENS") return "length";
  return reason;
}

// Gemini wants an array even for plain text, so a message without blocks becomes one text part.
json parts_of(const Message& m) {
  json parts = json::array();
  if (m.blocks.empty()) {
    parts.push_back({{"text", m.content}});
    return parts;
  }
  for (const auto& b : m.blocks) {
    if (b.kind == ContentBlock::Kind::text) {
      parts.push_back({{"text", b.text}});
    } else {
      // Throws for a URL that is not an inline base64 image, which makes chat or its caller fail
      // before a request goes out.
      const DataUrl image = image_of(b);
      parts.push_back({{"inlineData", {{"mimeType", image.mime}, {"data", image.base64}}}});
    }
  }
  return parts;
}

// Only the first candidate is read; chat does not ask for more. The pointer leads into answer, so
// answer must outlive it.
const json* first_candidate(const json& answer) {
  const json* candidates = member(answer, "candidates");
  if (!candidates || !candidates->is_array() || candidates->empty()) return nullptr;
  return (*candidates)[0].is_object() ? &(*candidates)[0] : nullptr;
}

// An empty list of parts is no more an answer than a missing one.
const json* candidate_parts(const json& candidate) {
  const json* content = member(candidate, "content");
  const json* parts = content ? member(*content, "parts") : nullptr;
  return parts && parts->is_array() && !parts->empty() ? parts : nullptr;
}

// Thought summaries are not part of the answer.
std::string candidate_text(const json& answer) {
  const json* candidate = first_candidate(answer);
  const json* parts = candidate ? candidate_parts(*candidate) : nullptr;
  std::string out;
  if (parts) {
    // Parts are fragments of one text and are joined without a separator. A part without text adds
    // nothing.
    for (const auto& part : *parts) {
      const json* thought = member(part, "thought");
      if (thought && thought->is_boolean() && thought->get<bool>()) continue;
      out += text_of(part, "text");
    }
  }
  return out;
}

// Empty when there is no candidate or it has not finished yet; GeminiStream relies on this to spot
// the last chunk.
std::string finish_reason_of(const json& answer) {
  const json* candidate = first_candidate(answer);
  return candidate ? text_of(*candidate, "finishReason") : std::string();
}

// Reasons a candidate ends without parts because Google withheld the answer.
bool blocked(std::string_view finish_reason) {
  // Matched exactly. A reason outside this list does not count as a refusal, and holds then
  // reports nothing.
  for (std::string_view reason : {"SAFETY", "RECITATION", "LANGUAGE", "BLOCKLIST",
                                  "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY"}) {
    if (finish_reason == reason) return true;
  }
  return false;
}

// What an answer or a stream chunk holds.
enum class Holds {
  answer,   // a first candidate with parts, or none because thinking spent the output budget
  refusal,  // the prompt or the answer was blocked
  nothing,  // neither
};

// Sorts an answer for both readers. Parts win over the finish reason, so a candidate that has
// parts and ends with SAFETY is still an answer. A candidate with "STOP" but no parts is nothing:
// read_chat treats that as an error, while a stream lets it pass, as a closing chunk may look like
// this.
Holds holds(const json& answer) {
  if (const json* candidate = first_candidate(answer)) {
    if (candidate_parts(*candidate)) return Holds::answer;
    const std::string finish = text_of(*candidate, "finishReason");
    if (finish == "MAX_TOKENS") return Holds::answer;
    return blocked(finish) ? Holds::refusal : Holds::nothing;
  }
  // Without a candidate the prompt itself may have been blocked, which Google reports in
  // promptFeedback.
  const json* feedback = member(answer, "promptFeedback");
  return feedback && !text_of(*feedback, "blockReason").empty() ? Holds::refusal : Holds::nothing;
}

// Meant for answers that holds has called a refusal. The candidate decides which text is used:
// without one the prompt was blocked, with one the answer was.
Failure refusal_of(const json& answer) {
  if (const json* feedback = member(answer, "promptFeedback");
      feedback && !first_candidate(answer)) {
    return refused("the prompt was blocked (blockReason: " + text_of(*feedback, "blockReason") +
                   ")");
  }
  return refused("the answer was blocked (finishReason: " + finish_reason_of(answer) + ")");
}

// Thinking tokens are billed as output but counted apart from the candidates.
std::optional<Usage> usage_of(const json& answer) {
  const json* u = member(answer, "usageMetadata");
  if (!u || !u->is_object()) return std::nullopt;
  return Usage{int_of(*u, "promptTokenCount").value_or(0),
               int_of(*u, "candidatesTokenCount").value_or(0) +
                   int_of(*u, "thoughtsTokenCount").value_or(0)};
}

// The fallback of failure_of when there is no numeric code. An unknown or empty name becomes
// api_error.
ProviderFailure failure_for_code(const std::string& status) {
  static const std::pair<std::string_view, ProviderFailure> codes[] = {
      {"INVALID_ARGUMENT", ProviderFailure::bad_request},
      {"FAILED_PRECONDITION", ProviderFailure::bad_request},
      {"OUT_OF_RANGE", ProviderFailure::bad_request},
      {"UNAUTHENTICATED", ProviderFailure::authentication},
      {"PERMISSION_DENIED", ProviderFailure::permission_denied},
      {"NOT_FOUND", ProviderFailure::not_found},
      {"RESOURCE_EXHAUSTED", ProviderFailure::rate_limit},
      {"INTERNAL", ProviderFailure::server_error},
      {"UNAVAILABLE", ProviderFailure::unavailable},
      {"DEADLINE_EXCEEDED", ProviderFailure::unavailable},
  };
  for (const auto& [name, kind] : codes) {
    if (name == status) return kind;
  }
  return ProviderFailure::api_error;
}

// The message plus what the retry and quota rules read: the quota ids ("…PerDay…") and the
// retry hint written as the API writes it ("retryDelay": "14s").
Failure failure_of(int status, const json& error, std::string_view fallback_body) {
  if (!error.is_object()) {
    return {failure_for_status(status),
            "HTTP " + std::to_string(status) + ": " + body_excerpt(fallback_body)};
  }
  const std::string code = text_of(error, "status");
  std::string detail = code.empty() ? "" : "status: " + code;
  // Puts a comma between details, but none before the first.
  auto add = [&detail](const std::string& part) {
    if (!part.empty()) detail += (detail.empty() ? "" : ", ") + part;
  };
  bool bad_key = false;
  if (const json* details = member(error, "details"); details && details->is_array()) {
    // The entries differ in type and are not told apart: each is searched for the fields of
    // interest, and text_of gives an empty string where one is absent.
    for (const auto& d : *details) {
      const std::string reason = text_of(d, "reason");
      if (!reason.empty()) add("reason: " + reason);
      if (reason == "API_KEY_INVALID") bad_key = true;
      if (const json* violations = member(d, "violations"); violations && violations->is_array()) {
        for (const auto& v : *violations) {
          const std::string id = text_of(v, "quotaId");
          if (!id.empty()) add("quotaId: " + id);
          const std::string metric = text_of(v, "quotaMetric");
          if (!metric.empty()) add("quotaMetric: " + metric);
        }
      }
      const std::string delay = text_of(d, "retryDelay");
      // Keep this exact spelling: the hint pattern in facts_of allows four non-word characters
      // between the name and the number, and quote, colon, space and quote use them up.
      if (!delay.empty()) add("\"retryDelay\": \"" + delay + "\"");
    }
  }
  const std::string message = text_of(error, "message");
  if (message.find("API key not valid") != std::string::npos) bad_key = true;
  int effective = status;
  // An error within a stream or a 200 answer has no telling HTTP status, so the code in the body
  // takes its place; 0 means that is missing too.
  if (status == 0 || status / 100 == 2)
    effective = static_cast<int>(int_of(error, "code").value_or(0));
  if (effective > 0) add("HTTP " + std::to_string(effective));
  // The numeric code is preferred, and the status name helps only when there is no number.
  ProviderFailure kind = effective > 0 ? failure_for_status(effective) : failure_for_code(code);
  // Google answers a wrong key with 400 INVALID_ARGUMENT, and some quota answers with other
  // statuses than 429; the body says what happened.
  if (bad_key) kind = ProviderFailure::authentication;
  // Stands last on purpose of order: an exhausted quota overrides both the numeric code and the
  // bad key.
  if (code == "RESOURCE_EXHAUSTED") kind = ProviderFailure::rate_limit;
  std::string text = message;
  if (!detail.empty()) text += (text.empty() ? "(" : " (") + detail + ")";
  return {kind, text};
}

// Error answers come as an object, or inside a one-element list.
const json* error_in(const json& j) {
  if (j.is_array() && !j.empty()) return member(j[0], "error");
  return member(j, "error");
}

// Chunks carry no end mark of their own: the last one names the finish reason.
class GeminiStream final : public StreamReader {
 public:
  void on_event(const SseEvent& event, const Emit& emit) override {
    const json j = parse(event.data);
    if (j.is_discarded()) {
      throw FailureReport{0, malformed("the stream sent an event that is not JSON", event.data)};
    }
    // Comes before holds, which would sort an error object as nothing and let it pass in silence.
    if (const json* error = error_in(j)) throw FailureReport{0, failure_of(0, *error, {})};
    const Holds held = holds(j);
    if (held == Holds::refusal) throw FailureReport{0, refusal_of(j)};
    // Stays set once one chunk held an answer; later chunks may be empty.
    if (held == Holds::answer) answered_ = true;
    StreamChunk chunk;
    chunk.delta = candidate_text(j);
    // Usage figures are running totals, so the newest replaces the older one and nothing is added
    // up. A chunk without usage leaves the last figure in place.
    if (auto usage = usage_of(j)) pending_usage_ = usage;
    const std::string finish = finish_reason_of(j);
    // Every chunk reports the usage so far; only the last one is the answer's.
    if (!finish.empty()) {
      finished_ = true;
      chunk.finish_reason = finish_of(finish);
      chunk.usage = pending_usage_;
      // Cleared once handed over, or on_end would report the same usage a second time.
      pending_usage_.reset();
    }
    // A chunk that holds only a thought summary has no text, finish reason or usage to pass on,
    // and is dropped.
    if (!chunk.delta.empty() || chunk.finish_reason || chunk.usage) emit(chunk);
  }

  // A stream that brought no answer is an api_error; one that began but lacks its finish reason
  // was cut off and counts as a connection failure. Usage that arrived after the finishing chunk
  // is still pending here and goes out in a chunk of its own.
  void on_end(const Emit& emit) override {
    if (!answered_) {
      throw FailureReport{0, {ProviderFailure::api_error, "the stream ended without a candidate"}};
    }
    if (!finished_) {
      throw FailureReport{
          0, {ProviderFailure::connection, "the stream ended before its finish reason"}};
    }
    if (!pending_usage_) return;
    StreamChunk chunk;
    chunk.usage = pending_usage_;
    pending_usage_.reset();
    emit(chunk);
  }

 private:
  // The latest usage seen and not yet emitted; empty after the finishing chunk took it.
  std::optional<Usage> pending_usage_;
  bool answered_ = false;  // a chunk held an answer (Holds::answer)
  bool finished_ = false;
};

// Builds Gemini requests and reads whole answers; it keeps only the base URL. chat and embed share
// headers, and each reader looks for an error object when the answer lacks the expected shape.
class GeminiWire final : public Wire {
 public:
  explicit GeminiWire(std::string base) : base_(std::move(base)) {}

  Call chat(const ChatRequest& request, const std::string& model, bool stream,
            const std::string& key) const override {
    json body = json::object();
    std::string system;
    json contents = json::array();
    for (const auto& m : request.messages) {
      if (m.role == "system") {
        // Several system messages become one text, parted by blank lines, because
        // systemInstruction is a single field outside the contents.
        system += (system.empty() ? "" : "\n\n") + m.text();
        continue;
      }
      // Gemini knows the roles "user" and "model"; whatever is not "assistant" is sent as "user".
      contents.push_back(
          {{"role", m.role == "assistant" ? "model" : "user"}, {"parts", parts_of(m)}});
    }
    body["contents"] = std::move(contents);
    if (!system.empty()) {
      body["systemInstruction"] = {{"parts", json::array({json{{"text", system}}})}};
    }
    json config = {{"temperature", request.temperature}};
    // Left out when the caller set no limit, so that the model's own default applies.
    if (request.max_tokens) config["maxOutputTokens"] = *request.max_tokens;
    // Gemini has a switch for JSON output, so read_chat needs no cutting of the text as the
    // Anthropic wire does.
    if (request.json_mode) config["responseMimeType"] = "application/json";
    if (request.reasoning_effort) {
      // No result means the model or the effort is not covered, and the request goes out without a
      // thinking setting.
      if (auto thinking = thinking_config(model, *request.reasoning_effort)) {
        config["thinkingConfig"] = *std::move(thinking);
      }
    }
    body["generationConfig"] = std::move(config);
    // Streaming is chosen by the method in the URL, not by a field in the body. alt=sse asks for
    // server-sent events; without it Gemini streams one JSON array, which on_event could not read.
    const std::string url = base_ + "/v1beta/models/" + model +
                            (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
    return {url, headers(key, stream), dump(body)};
  }

  ChatResponse read_chat(const json& answer, std::string_view body,
                         const ChatRequest&) const override {
    const Holds held = holds(answer);
    // An explicit error is reported ahead of a refusal, and an answer that is neither is quoted as
    // malformed. Status 200 makes failure_of take the code from the body.
    if (held != Holds::answer) {
      if (const json* error = error_in(answer)) {
        throw FailureReport{0, failure_of(200, *error, body)};
      }
      if (held == Holds::refusal) throw FailureReport{0, refusal_of(answer)};
      throw FailureReport{0, malformed("the answer holds no candidate with parts", body)};
    }
    ChatResponse out;
    out.text = candidate_text(answer);
    out.finish_reason = finish_of(finish_reason_of(answer));
    out.usage = usage_of(answer);
    return out;
  }

  std::unique_ptr<StreamReader> stream_reader() const override {
    return std::make_unique<GeminiStream>();
  }

  std::optional<Call> embed(const EmbeddingRequest& request, const std::string& model,
                            const std::string& key) const override {
    json requests = json::array();
    // One request per text, in the order given, each naming the model again as the batch endpoint
    // requires. The order matters because the vectors that come back carry no ids.
    for (const auto& text : request.texts) {
      json content = {{"parts", json::array({json{{"text", text}}})}};
      requests.push_back({{"model", "models/" + model}, {"content", std::move(content)}});
    }
    const json body = {{"requests", std::move(requests)}};
    return Call{base_ + "/v1beta/models/" + model + ":batchEmbedContents", headers(key, false),
                dump(body)};
  }

  EmbeddingResponse read_embeddings(const json& answer, std::string_view body,
                                    std::size_t count) const override {
    const json* list = member(answer, "embeddings");
    if (!list || !list->is_array()) {
      if (const json* error = error_in(answer)) {
        throw FailureReport{0, failure_of(200, *error, body)};
      }
      throw FailureReport{0, malformed("the answer holds no embeddings", body)};
    }
    EmbeddingResponse out;
    for (const auto& item : *list) {
      const json* values = member(item, "values");
      // Empty lists and non-numbers are refused here, so the 0 that float_of falls back to can
      // only stand for a number too large for float.
      if (!values || !numeric_vector(*values)) {
        throw FailureReport{0, malformed("an embedding is not a list of numbers", body)};
      }
      std::vector<float> v;
      v.reserve(values->size());
      for (const auto& x : *values) v.push_back(float_of(x));
      out.vectors.push_back(std::move(v));
    }
    // Vectors belong to texts by position alone, so a short or long list would pair them wrongly;
    // it is refused as a whole.
    if (out.vectors.size() != count) {
      throw FailureReport{0,
                          {ProviderFailure::api_error,
                           "the embedding answer holds " + std::to_string(out.vectors.size()) +
                               " vectors for " + std::to_string(count) + " texts"}};
    }
    return out;
  }

  Failure read_error(int status, std::string_view body) const override {
    const json j = parse(body);
    // A body that is not JSON gives a null error, and failure_of falls back to the status and an
    // excerpt.
    const json* error = j.is_discarded() ? nullptr : error_in(j);
    return failure_of(status, error ? *error : json(), body);
  }

 private:
  // The Accept line has to agree with the method chat puts in the URL; embed passes false, as its
  // answer comes in one piece.
  static std::vector<std::string> headers(const std::string& key, bool stream) {
    return {"x-goog-api-key: " + key,
            stream ? "Accept: text/event-stream" : "Accept: application/json"};
  }

  std::string base_;
};

}  // namespace
}  // namespace gemini

// The one way to get a GeminiWire from outside, since the class sits in an unnamed namespace. The
// paths added later start with a slash, so a base ending in one would give a double slash.
std::unique_ptr<Wire> gemini_wire(std::string base) {
  return std::make_unique<gemini::GeminiWire>(std::move(base));
}

}  // namespace vl::llm::wire
