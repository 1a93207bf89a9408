/*
 * Imitates the chat, streaming and embedding endpoints of OpenAI, Anthropic and Gemini on a
 * loopback port, answering with outcomes chosen by the test. handle tells the API from the path,
 * records the request, takes an outcome from the responder, the model's queue or the default, and
 * has the helpers turn it into that API's JSON or event stream. One mutex guards queues, records
 * and counters; one condition variable serves both tests waiting for requests and handlers sitting
 * out a delay. start must run before the base URLs are usable, and stop wakes delayed handlers
 * before ending the server.
 */
#include "support/fake_provider.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace vl::test {

namespace {

using json = nlohmann::json;

enum class Api { openai, anthropic, gemini };

const char* api_name(Api api) {
  switch (api) {
    case Api::openai:
      return "openai";
    case Api::anthropic:
      return "anthropic";
    case Api::gemini:
      return "gemini";
  }
  return "";
}

// Cuts everything up to the first slash, so "openai/m1" becomes "m1" and "a/b/c" becomes "b/c"; a
// name without a slash stays whole. Scripts and lookups both pass through here, so either form of
// a name reaches the same queue.
std::string wire_model(std::string_view model) {
  const auto slash = model.find('/');
  return std::string(slash == std::string_view::npos ? model : model.substr(slash + 1));
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Explicit pieces win over text. Otherwise the text is cut after each space, so "one two three"
// gives "one ", "two " and "three", and joining the pieces restores the text exactly. Empty text
// gives no pieces.
std::vector<std::string> pieces_of(const Outcome& o) {
  if (!o.stream_pieces.empty()) return o.stream_pieces;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < o.text.size()) {
    const auto space = o.text.find(' ', start);
    const std::size_t end = space == std::string::npos ? o.text.size() : space + 1;
    out.push_back(o.text.substr(start, end - start));
    start = end;
  }
  return out;
}

// dump escapes line breaks inside strings, so the JSON fits on one data line; the blank line ends
// the event.
std::string data_line(const json& j) {
  return "data: " + j.dump() + "\n\n";
}

std::string named_event(const std::string& name, const json& j) {
  return "event: " + name + "\ndata: " + j.dump() + "\n\n";
}

// --- error bodies ---

struct ErrorReply {
  int status = 500;
  json body;
};

// code is JSON rather than a string because some errors carry null there.
ErrorReply openai_error(int status, const std::string& message, const std::string& type,
                        const json& code) {
  return {status,
          {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}}};
}

ErrorReply anthropic_error(int status, const std::string& message, const std::string& type) {
  return {status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}};
}

// The status word that goes with the numeric code in a Gemini error body; codes not listed become
// UNKNOWN.
std::string gemini_status(int status) {
  switch (status) {
    case 400:
      return "INVALID_ARGUMENT";
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 429:
      return "RESOURCE_EXHAUSTED";
    case 500:
      return "INTERNAL";
    case 503:
      return "UNAVAILABLE";
    case 504:
      return "DEADLINE_EXCEEDED";
    default:
      return "UNKNOWN";
  }
}

ErrorReply gemini_error(int status, const std::string& message, json details = json()) {
  json error = {{"code", status}, {"message", message}, {"status", gemini_status(status)}};
  // Without details the field is left out rather than sent as null.
  if (!details.is_null()) error["details"] = std::move(details);
  return {status, {{"error", std::move(error)}}};
}

// Per-minute and per-day limits share this shape and differ only in quota_id, so a client has to
// read that field to tell them apart. retry_seconds of 7 is written as "7s".
json gemini_quota_details(const std::string& quota_id, int retry_seconds) {
  return json::array(
      {{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
        {"violations",
         json::array({{{"quotaMetric",
                        "generativelanguage.googleapis.com/generate_content_free_tier_requests"},
                       {"quotaId", quota_id},
                       {"quotaValue", "10"}}})}},
       {{"@type", "type.googleapis.com/google.rpc.Help"},
        {"links", json::array({{{"description", "Learn more about Gemini API quotas"},
                                {"url", "https://ai.google.dev/gemini-api/docs/rate-limits"}}})}},
       {{"@type", "type.googleapis.com/google.rpc.RetryInfo"},
        {"retryDelay", std::to_string(retry_seconds) + "s"}}});
}

// Fills in the type and code that fit a bare status. For OpenAI, 404 keeps the type
// invalid_request_error with the code model_not_found, while 503 becomes server_error with a null
// code. For Anthropic, a status without its own line, such as 500, stays api_error.
ErrorReply generic_error(Api api, int status, const std::string& message) {
  switch (api) {
    case Api::openai: {
      std::string type = "invalid_request_error";
      json code = nullptr;
      if (status == 401) code = "invalid_api_key";
      if (status == 404) code = "model_not_found";
      if (status == 429) {
        type = "requests";
        code = "rate_limit_exceeded";
      }
      if (status >= 500) type = "server_error";
      return openai_error(status, message, type, code);
    }
    case Api::anthropic: {
      std::string type = "api_error";
      if (status == 400) type = "invalid_request_error";
      if (status == 401) type = "authentication_error";
      if (status == 403) type = "permission_error";
      if (status == 404) type = "not_found_error";
      if (status == 413) type = "request_too_large";
      if (status == 429) type = "rate_limit_error";
      if (status == 529) type = "overloaded_error";
      return anthropic_error(status, message, type);
    }
    case Api::gemini:
      return gemini_error(status, message);
  }
  return {};
}

// Turns one kind of failure into the status, type and wording of the chosen API. The same kind can
// differ in status: a bad key is 401 for OpenAI and Anthropic but 400 for Gemini. Tests can
// therefore script one outcome and check that a client sorts all three forms alike.
ErrorReply preset_error(Api api, const Outcome& o, const std::string& model,
                        const std::string& key) {
  using Kind = Outcome::Kind;
  const std::string retry = std::to_string(o.retry_seconds);
  switch (o.kind) {
    case Kind::bad_key:
      if (api == Api::openai) {
        // The OpenAI form repeats the key it was sent, so a test can check that the key does not
        // travel on from an error message into logs or replies.
        return openai_error(401,
                            key.empty() ? "You didn't provide an API key."
                                        : "Incorrect API key provided: " + key +
                                              ". You can find your API key at "
                                              "https://platform.openai.com/account/api-keys.",
                            "invalid_request_error", "invalid_api_key");
      }
      if (api == Api::anthropic)
        return anthropic_error(401, "invalid x-api-key", "authentication_error");
      return gemini_error(400, "API key not valid. Please pass a valid API key.",
                          json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                        {"reason", "API_KEY_INVALID"},
                                        {"domain", "googleapis.com"}}}));
    case Kind::rate_limited:
      if (api == Api::openai) {
        return openai_error(429,
                            "Rate limit reached for " + model +
                                " in organization org-fake on requests per min (RPM): Limit 3, "
                                "Used 3, Requested 1. Please try again in " +
                                retry + "s.",
                            "requests", "rate_limit_exceeded");
      }
      if (api == Api::anthropic) {
        return anthropic_error(429,
                               "This request would exceed the rate limit for your organization "
                               "of 50 requests per minute.",
                               "rate_limit_error");
      }
      return gemini_error(
          429,
          "You exceeded your current quota, please check your plan and billing "
          "details. Please retry in " +
              retry + "s.",
          gemini_quota_details("GenerateRequestsPerMinutePerProjectPerModel-FreeTier",
                               o.retry_seconds));
    // Status and type match those of rate_limited; the difference lies in the message for OpenAI
    // and Anthropic, and also in the quota id for Gemini.
    case Kind::daily_quota:
      if (api == Api::openai) {
        return openai_error(429,
                            "Rate limit reached for " + model +
                                " in organization org-fake on requests per day (RPD): Limit 200, "
                                "Used 200, Requested 1.",
                            "requests", "rate_limit_exceeded");
      }
      if (api == Api::anthropic) {
        return anthropic_error(429,
                               "This request would exceed your organization's daily rate limit.",
                               "rate_limit_error");
      }
      return gemini_error(429,
                          "You exceeded your current quota, please check your plan and billing "
                          "details. Please retry in " +
                              retry + "s.",
                          gemini_quota_details("GenerateRequestsPerDayPerProjectPerModel-FreeTier",
                                               o.retry_seconds));
    // The status alone does not reveal this case: OpenAI and Gemini use 429, as for a rate limit,
    // and Anthropic uses 400, as for a malformed request.
    case Kind::credits_out:
      if (api == Api::openai) {
        return openai_error(429,
                            "You exceeded your current quota, please check your plan and billing "
                            "details.",
                            "insufficient_quota", "insufficient_quota");
      }
      if (api == Api::anthropic) {
        return anthropic_error(400,
                               "Your credit balance is too low to access the Anthropic API. "
                               "Please go to Plans & Billing to upgrade or purchase credits.",
                               "invalid_request_error");
      }
      return gemini_error(429, "Your prepayment credits are depleted.");
    case Kind::overloaded:
      if (api == Api::openai) {
        return openai_error(503, "The server is overloaded or not ready yet.", "server_error",
                            nullptr);
      }
      if (api == Api::anthropic) return anthropic_error(529, "Overloaded", "overloaded_error");
      return gemini_error(503, "The model is overloaded. Please try again later.");
    // Plain errors carry their own status and message, and only the type and code are derived.
    case Kind::error:
    default:
      return generic_error(api, o.status, o.message);
  }
}

// --- answers ---

json openai_usage(const llm::Usage& u) {
  return {{"prompt_tokens", u.prompt_tokens},
          {"completion_tokens", u.completion_tokens},
          {"total_tokens", u.prompt_tokens + u.completion_tokens}};
}

// With 10 prompt and 5 completion tokens, a chunk in mid-stream reports a total of 10 and no
// candidate count, while the final one reports 5 candidate tokens and a total of 15.
json gemini_usage(const llm::Usage& u, bool final) {
  json usage = {{"promptTokenCount", u.prompt_tokens}};
  if (final) usage["candidatesTokenCount"] = u.completion_tokens;
  usage["totalTokenCount"] = u.prompt_tokens + (final ? u.completion_tokens : 0);
  return usage;
}

// Joins the pieces, so an outcome scripted for streaming gives the same text when the request is
// not streamed.
std::string full_text(const Outcome& o) {
  if (o.stream_pieces.empty()) return o.text;
  std::string out;
  for (const auto& p : o.stream_pieces) out += p;
  return out;
}

// Builds the whole, unstreamed answer. Drop and fail limits are not consulted here, so they act on
// streams alone; length_finish selects each API's own word for an answer cut off at the token
// limit.
json chat_answer(Api api, const Outcome& o, const std::string& model) {
  const std::string text = full_text(o);
  switch (api) {
    case Api::openai: {
      json answer = {
          {"id", "chatcmpl-fake"},
          {"object", "chat.completion"},
          {"created", 1700000000},
          {"model", model},
          {"choices",
           json::array(
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", text}, {"refusal", nullptr}}},
                 {"logprobs", nullptr},
                 {"finish_reason", o.length_finish ? "length" : "stop"}}})}};
      // An outcome without usage leaves the block out entirely, which lets a test cover answers
      // that report no token counts.
      if (o.usage) answer["usage"] = openai_usage(*o.usage);
      return answer;
    }
    case Api::anthropic: {
      json answer = {{"id", "msg_fake"},
                     {"type", "message"},
                     {"role", "assistant"},
                     {"model", model},
                     {"content", json::array({{{"type", "text"}, {"text", text}}})},
                     {"stop_reason", o.length_finish ? "max_tokens" : "end_turn"},
                     {"stop_sequence", nullptr}};
      if (o.usage) {
        answer["usage"] = {{"input_tokens", o.usage->prompt_tokens},
                           {"output_tokens", o.usage->completion_tokens}};
      }
      return answer;
    }
    case Api::gemini: {
      json answer = {
          {"candidates",
           json::array(
               {{{"content", {{"parts", json::array({{{"text", text}}})}, {"role", "model"}}},
                 {"finishReason", o.length_finish ? "MAX_TOKENS" : "STOP"},
                 {"index", 0}}})},
          {"modelVersion", model},
          {"responseId", "fake"}};
      if (o.usage) answer["usageMetadata"] = gemini_usage(*o.usage, true);
      return answer;
    }
  }
  return {};
}

// The stream as a list of SSE frames; the transport writes them one by one.
std::vector<std::string> stream_frames(Api api, const Outcome& o, const std::string& model) {
  std::vector<std::string> frames;
  const auto pieces = pieces_of(o);
  // The limit is how many text pieces are sent. With 5 pieces and a drop after 2 it is 2; a count
  // beyond the number of pieces is capped, and if both limits are set the smaller one holds.
  std::size_t limit = pieces.size();
  if (o.drop_after_pieces) limit = std::min(limit, *o.drop_after_pieces);
  if (o.fail_after_pieces) limit = std::min(limit, *o.fail_after_pieces);
  // Either limit makes the stream incomplete, even when it lets all pieces through: the text then
  // arrives in full but the closing frames are missing.
  const bool complete = !o.drop_after_pieces && !o.fail_after_pieces;
  switch (api) {
    case Api::openai: {
      json base = {{"id", "chatcmpl-fake"},
                   {"object", "chat.completion.chunk"},
                   {"created", 1700000000},
                   {"model", model}};
      auto chunk = [&](json delta, json finish) {
        json c = base;
        c["choices"] = json::array(
            {{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish)}}});
        // While usage is to be reported, the ordinary chunks carry it as null; the real counts
        // follow in an extra chunk after the finish reason.
        if (o.usage) c["usage"] = nullptr;
        return data_line(c);
      };
      // The opening chunk names the role and has empty content, so a client must not take the
      // first chunk for the first text.
      frames.push_back(chunk({{"role", "assistant"}, {"content", ""}}, nullptr));
      for (std::size_t i = 0; i < limit; ++i)
        frames.push_back(chunk({{"content", pieces[i]}}, nullptr));
      if (o.fail_after_pieces) {
        // The error arrives as data inside a stream whose HTTP status is already 200. Leaving the
        // switch here skips the finish reason and the [DONE] mark.
        frames.push_back(data_line({{"error",
                                     {{"message", o.fail_message},
                                      {"type", "server_error"},
                                      {"param", nullptr},
                                      {"code", nullptr}}}}));
        break;
      }
      if (!complete) break;
      frames.push_back(chunk(json::object(), o.length_finish ? "length" : "stop"));
      if (o.usage) {
        json last = base;
        // The usage chunk has an empty choices array, so a client that reads the first choice
        // without checking would fail on it.
        last["choices"] = json::array();
        last["usage"] = openai_usage(*o.usage);
        frames.push_back(data_line(last));
      }
      frames.push_back("data: [DONE]\n\n");
      break;
    }
    case Api::anthropic: {
      json message = {{"id", "msg_fake"}, {"type", "message"},        {"role", "assistant"},
                      {"model", model},   {"content", json::array()}, {"stop_reason", nullptr}};
      if (o.usage) {
        // The prompt count is known at the start, but the output count is a placeholder;
        // message_delta brings the final one.
        message["usage"] = {{"input_tokens", o.usage->prompt_tokens}, {"output_tokens", 1}};
      }
      frames.push_back(
          named_event("message_start", {{"type", "message_start"}, {"message", message}}));
      frames.push_back(named_event("content_block_start",
                                   {{"type", "content_block_start"},
                                    {"index", 0},
                                    {"content_block", {{"type", "text"}, {"text", ""}}}}));
      // A ping carries no text and has to be skipped by the client.
      frames.push_back(named_event("ping", {{"type", "ping"}}));
      for (std::size_t i = 0; i < limit; ++i) {
        frames.push_back(named_event("content_block_delta",
                                     {{"type", "content_block_delta"},
                                      {"index", 0},
                                      {"delta", {{"type", "text_delta"}, {"text", pieces[i]}}}}));
      }
      if (o.fail_after_pieces) {
        frames.push_back(named_event(
            "error", {{"type", "error"},
                      {"error", {{"type", "overloaded_error"}, {"message", o.fail_message}}}}));
        break;
      }
      if (!complete) break;
      frames.push_back(
          named_event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
      json delta = {{"type", "message_delta"},
                    {"delta",
                     {{"stop_reason", o.length_finish ? "max_tokens" : "end_turn"},
                      {"stop_sequence", nullptr}}}};
      // Only the output count is sent here, so a client must combine it with the input count from
      // message_start.
      if (o.usage) delta["usage"] = {{"output_tokens", o.usage->completion_tokens}};
      frames.push_back(named_event("message_delta", delta));
      frames.push_back(named_event("message_stop", {{"type", "message_stop"}}));
      break;
    }
    case Api::gemini: {
      auto chunk = [&](const std::string& text, bool last) {
        json candidate = {
            {"content", {{"parts", json::array({{{"text", text}}})}, {"role", "model"}}},
            {"index", 0}};
        if (last) candidate["finishReason"] = o.length_finish ? "MAX_TOKENS" : "STOP";
        json c = {{"candidates", json::array({candidate})}, {"modelVersion", model}};
        // Like the real API: every chunk reports the usage so far.
        if (o.usage) c["usageMetadata"] = gemini_usage(*o.usage, last);
        return data_line(c);
      };
      for (std::size_t i = 0; i < limit; ++i) {
        // Gemini has no separate closing frame, so the finish reason rides on the last text piece:
        // with 3 pieces that is i = 2. In an incomplete stream no chunk gets it.
        const bool last = complete && i + 1 == pieces.size();
        frames.push_back(chunk(pieces[i], last));
      }
      if (o.fail_after_pieces) {
        frames.push_back(data_line(
            {{"error", {{"code", 503}, {"message", o.fail_message}, {"status", "UNAVAILABLE"}}}}));
        break;
      }
      // Without pieces the loop sends nothing, so one empty chunk is needed to carry the finish
      // reason and usage.
      if (complete && pieces.empty()) frames.push_back(chunk("", true));
      break;
    }
  }
  return frames;
}

// Returns the texts in request order, with an empty string for an array entry that holds no
// readable text, so positions still match the inputs. A body that is missing the expected field
// gives an empty list.
std::vector<std::string> embedding_inputs(Api api, const json& body) {
  std::vector<std::string> texts;
  if (api == Api::openai) {
    const auto it = body.find("input");
    if (it == body.end()) return texts;
    if (it->is_string()) texts.push_back(it->get<std::string>());
    if (it->is_array()) {
      // The entry is kept even if it is not a string; skipping it would shift the index of every
      // later vector.
      for (const auto& t : *it) texts.push_back(t.is_string() ? t.get<std::string>() : "");
    }
    return texts;
  }
  const auto it = body.find("requests");
  if (it == body.end() || !it->is_array()) return texts;
  for (const auto& r : *it) {
    std::string text;
    // at throws when content or parts is missing. Catching it inside the loop keeps the text
    // gathered so far and lets the remaining requests still get their vectors.
    try {
      for (const auto& part : r.at("content").at("parts")) text += part.value("text", "");
    } catch (const json::exception&) {
    }
    texts.push_back(text);
  }
  return texts;
}

json embedding_answer(Api api, const std::vector<std::string>& texts, int length,
                      const std::string& model, const Outcome& o) {
  if (api == Api::openai) {
    // Listed in reverse: the index, not the order, ties a vector to its input.
    json data = json::array();
    // The test happens before the decrement, so the unsigned index runs from size - 1 down to 0
    // without wrapping, and an empty list skips the loop.
    for (std::size_t i = texts.size(); i-- > 0;) {
      data.push_back({{"object", "embedding"},
                      {"index", i},
                      {"embedding", FakeProvider::vector_for(texts[i], length)}});
    }
    json answer = {{"object", "list"}, {"data", std::move(data)}, {"model", model}};
    if (o.usage) {
      answer["usage"] = {{"prompt_tokens", o.usage->prompt_tokens},
                         {"total_tokens", o.usage->prompt_tokens}};
    }
    return answer;
  }
  // Gemini vectors carry no index, so here the order of the list is what ties them to the inputs.
  json list = json::array();
  for (const auto& t : texts) list.push_back({{"values", FakeProvider::vector_for(t, length)}});
  return {{"embeddings", std::move(list)}};
}

// Each API sends its key in a different header. A missing header, or an Authorization value that
// does not start with "Bearer ", gives an empty string, which handle answers as a bad key.
std::string key_of(Api api, const httplib::Request& req) {
  switch (api) {
    case Api::openai: {
      const std::string auth = req.get_header_value("Authorization");
      return auth.starts_with("Bearer ") ? auth.substr(7) : std::string();
    }
    case Api::anthropic:
      return req.get_header_value("x-api-key");
    case Api::gemini:
      return req.get_header_value("x-goog-api-key");
  }
  return {};
}

}  // namespace

// --- Outcome ---

Outcome Outcome::answer(std::string text, llm::Usage usage) {
  Outcome o;
  o.text = std::move(text);
  o.usage = usage;
  return o;
}

// Fixes the exact cuts of the stream, for example in the middle of a word, where answer would cut
// after spaces.
Outcome Outcome::pieces(std::vector<std::string> pieces, llm::Usage usage) {
  Outcome o;
  o.stream_pieces = std::move(pieces);
  o.usage = usage;
  return o;
}

Outcome Outcome::error(int status, std::string message) {
  Outcome o;
  o.kind = Kind::error;
  o.status = status;
  o.message = std::move(message);
  return o;
}

Outcome Outcome::bad_key() {
  Outcome o;
  o.kind = Kind::bad_key;
  return o;
}

Outcome Outcome::rate_limited(int retry_seconds) {
  Outcome o;
  o.kind = Kind::rate_limited;
  o.retry_seconds = retry_seconds;
  return o;
}

Outcome Outcome::daily_quota(int retry_seconds) {
  Outcome o;
  o.kind = Kind::daily_quota;
  o.retry_seconds = retry_seconds;
  return o;
}

Outcome Outcome::credits_out() {
  Outcome o;
  o.kind = Kind::credits_out;
  return o;
}

Outcome Outcome::overloaded() {
  Outcome o;
  o.kind = Kind::overloaded;
  return o;
}

// The body is sent exactly as given, with no provider format around it, which allows broken JSON
// or an unexpected content type.
Outcome Outcome::raw(int status, std::string body, std::string content_type) {
  Outcome o;
  o.kind = Kind::raw;
  o.status = status;
  o.body = std::move(body);
  o.content_type = std::move(content_type);
  return o;
}

Outcome Outcome::drop() {
  Outcome o;
  o.kind = Kind::drop;
  return o;
}

// The modifiers return the same object so that calls can be chained. On a temporary, the result
// has to be copied or passed on within the same expression, because the reference does not keep it
// alive.
Outcome& Outcome::after(std::chrono::milliseconds d) {
  delay = d;
  return *this;
}

Outcome& Outcome::without_usage() {
  usage.reset();
  return *this;
}

Outcome& Outcome::truncated() {
  length_finish = true;
  return *this;
}

// Ends a stream abruptly after count pieces; with 0 only the opening frames, if the API has them,
// are sent.
Outcome& Outcome::drop_after(std::size_t count) {
  drop_after_pieces = count;
  return *this;
}

// Unlike drop_after, the stream reports an error event after count pieces and then ends as a
// proper transfer.
Outcome& Outcome::fail_after(std::size_t count, std::string message_) {
  fail_after_pieces = count;
  fail_message = std::move(message_);
  return *this;
}

Outcome& Outcome::dimension(int length) {
  // A value above zero overrides the server-wide dimension for this one answer.
  vector_length = length;
  return *this;
}

// handle stores header names in lower case, so the name has to be given that way. A missing header
// and an empty one look the same to the caller.
std::string RecordedRequest::header(std::string_view name) const {
  const auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

// --- FakeProvider ---

FakeProvider::FakeProvider() = default;

FakeProvider::~FakeProvider() {
  stop();
}

void FakeProvider::start() {
  // Calling start on a running server changes nothing.
  if (server_) return;
  server_ = std::make_unique<httplib::Server>();
  // Slow scripted answers must not hold up other requests of a concurrent test.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Idle connections are given up after a second, so they do not hold worker threads for long.
  server_->set_keep_alive_timeout(1);
  server_->Post(".*",
                [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  // The system picks a free port, so several fakes can run side by side. Binding before the thread
  // starts means the port is set by the time start returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake provider: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets the flag under the lock and wakes the handlers waiting in pause; otherwise shutting down
// would have to sit out their delays. The lock is released before the server is stopped, because
// handlers need it to finish. A second call finds no joinable thread and does no harm.
void FakeProvider::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeProvider::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

llm::ProviderEndpoints FakeProvider::endpoints() const {
  // Only the first address includes /v1, since the paths handle accepts for the other two are
  // added to the bare host.
  return {base_url() + "/v1", base_url(), base_url()};
}

// The same addresses as endpoints, in the form an engine started as a child process can receive.
std::map<std::string, std::string> FakeProvider::environment() const {
  return {{"VL_OPENAI_BASE_URL", base_url() + "/v1"},
          {"VL_ANTHROPIC_BASE_URL", base_url()},
          {"VL_GEMINI_BASE_URL", base_url()}};
}

// Adds to the queue instead of replacing it, so two calls with one outcome each serve two requests
// in that order.
void FakeProvider::script(std::string_view model, std::vector<Outcome> outcomes) {
  std::lock_guard lock(mutex_);
  auto& queue = scripts_[wire_model(model)];
  for (auto& o : outcomes) queue.push_back(std::move(o));
}

void FakeProvider::set_default(Outcome outcome) {
  std::lock_guard lock(mutex_);
  default_ = std::move(outcome);
}

void FakeProvider::set_dimension(int length) {
  std::lock_guard lock(mutex_);
  dimension_ = length;
}

// Returns how many scripted answers are still unused; a test can expect 0 to show that they were
// all consumed. A model that was never scripted also gives 0.
std::size_t FakeProvider::pending(std::string_view model) const {
  std::lock_guard lock(mutex_);
  const auto it = scripts_.find(wire_model(model));
  return it == scripts_.end() ? 0 : it->second.size();
}

void FakeProvider::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::size_t FakeProvider::max_in_flight() const {
  std::lock_guard lock(mutex_);
  return max_in_flight_;
}

// Returns a copy, so the caller can go through it while new requests arrive.
std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordedRequest> FakeProvider::requests_for(std::string_view model) const {
  const std::string wanted = wire_model(model);
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : records_) {
    if (r.model == wanted) out.push_back(r);
  }
  return out;
}

// Returns at once if enough requests are already recorded, and false if the timeout passes first.
// Requests are recorded before they are answered, so true does not mean that the answers have been
// sent.
bool FakeProvider::wait_for_requests(std::size_t at_least,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return records_.size() >= at_least; });
}

// Resets scripts, records and settings while the server keeps its port. in_flight_ is left alone
// on purpose: handlers still running will each subtract one from it when they leave.
void FakeProvider::clear() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
  records_.clear();
  default_ = Outcome::answer("OK");
  dimension_ = 8;
  responder_ = nullptr;
  max_in_flight_ = 0;
}

// Derives a repeatable vector from the text: the same text and length give the same numbers, so a
// test can compute what to expect. A shorter length gives the leading part of a longer vector, and
// zero or a negative length gives an empty one.
std::vector<float> FakeProvider::vector_for(std::string_view text, int length) {
  std::vector<float> v;
  v.reserve(static_cast<std::size_t>(std::max(length, 0)));
  for (int i = 0; i < length; ++i) {
    // Mixing in the position makes each element start from a different value, so elements of one
    // vector differ even though they hash the same text. Unsigned multiplication wraps, which is
    // well defined.
    std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(i);
    for (unsigned char c : text) {
      h ^= c;
      h *= 1099511628211ull;
    }
    // The remainder lies in 0 to 9999, so elements lie from 0 up to but not including 1; a
    // remainder of 2500 gives 0.25.
    v.push_back(static_cast<float>(h % 10000) / 10000.0f);
  }
  return v;
}

Outcome FakeProvider::next(const std::string& model) {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(model);
  // The default is copied and stays in place, so it can answer any number of requests once the
  // queue is used up.
  if (it == scripts_.end() || it->second.empty()) return default_;
  Outcome o = std::move(it->second.front());
  it->second.pop_front();
  return o;
}

// The responder is asked first; if it returns nothing, the model's queue and then the default
// decide. An answer from the responder leaves the queue untouched.
Outcome FakeProvider::next_for(const RecordedRequest& record) {
  Responder responder;
  {
    std::lock_guard lock(mutex_);
    // The copy lets the responder run without the lock, so it may call this object's own methods,
    // which take the same mutex, and a slow one does not block other requests.
    responder = responder_;
  }
  if (responder) {
    if (auto o = responder(record)) return std::move(*o);
  }
  return next(record.model);
}

void FakeProvider::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so other requests go on meanwhile. Each new request also signals
  // this condition variable; the check of stopping_ keeps such a signal from cutting the delay
  // short.
  cv_.wait_for(lock, d, [&] { return stopping_; });
}

void FakeProvider::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.path = req.path;
  record.target = req.target;
  for (const auto& [name, value] : req.headers) record.headers[lower(name)] = value;
  // With exceptions turned off, a malformed body becomes a discarded value instead of a throw, so
  // the request can still be recorded.
  record.body = json::parse(req.body, nullptr, false);

  Api api = Api::openai;
  const std::string gemini_prefix = "/v1beta/models/";
  if (req.path == "/v1/chat/completions" || req.path == "/v1/embeddings") {
    api = Api::openai;
    record.kind = req.path == "/v1/embeddings" ? "embed" : "chat";
  } else if (req.path == "/v1/messages") {
    api = Api::anthropic;
    record.kind = "chat";
  } else if (req.path.starts_with(gemini_prefix) && req.path.find(':') != std::string::npos) {
    api = Api::gemini;
    const std::string rest = req.path.substr(gemini_prefix.size());
    // The path "/v1beta/models/m1:streamGenerateContent" splits into the model "m1" and the method
    // after the last colon. An unknown method leaves kind empty and ends in the 404 below.
    const auto colon = rest.rfind(':');
    record.model = rest.substr(0, colon);
    const std::string method = rest.substr(colon + 1);
    if (method == "generateContent") record.kind = "chat";
    if (method == "streamGenerateContent") record.kind = "stream";
    if (method == "batchEmbedContents") record.kind = "embed";
  }
  // Requests to unknown paths are refused before recording, so they appear in neither the records
  // nor the in-flight count.
  if (record.kind.empty()) {
    res.status = 404;
    res.set_content(R"({"error":{"message":"fake provider: no such path"}})", "application/json");
    return;
  }
  record.provider = api_name(api);
  // Gemini names the model and the streaming choice in the path; the others put both in the body.
  // The object check matters because value throws on JSON of another type.
  if (api != Api::gemini && record.body.is_object()) {
    record.model = record.body.value("model", "");
    if (record.kind == "chat" && record.body.value("stream", false)) record.kind = "stream";
  }
  // record is moved into the list below, so what the rest of the handler needs is copied first. A
  // reference into the list would not do, since other requests may make it grow.
  const std::string model = record.model;
  const std::string kind = record.kind;
  const json body = record.body;
  const std::string key = key_of(api, req);
  const RecordedRequest seen = record;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    // Counts this request and updates the peak under one lock: if two are in progress and a third
    // arrives, the peak becomes at least 3.
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
  }
  cv_.notify_all();
  // Lowers the count on every way out of the handler, exceptions included. It takes the mutex, so
  // no return below may happen with the lock held. For a stream this covers only the handler
  // itself, because the frames are written after it returns.
  struct Leaving {
    FakeProvider& fake;
    ~Leaving() {
      std::lock_guard lock(fake.mutex_);
      --fake.in_flight_;
    }
  } leaving{*this};

  auto send_error = [&res](const ErrorReply& e) {
    res.status = e.status;
    res.set_content(e.body.dump(), "application/json");
  };
  // This check and the next come before an outcome is taken, so a refused request does not use up
  // a scripted answer.
  if (key.empty()) {
    send_error(preset_error(api, Outcome::bad_key(), model, key));
    return;
  }
  if (api == Api::gemini && kind == "stream" && req.get_param_value("alt") != "sse") {
    send_error(gemini_error(400, "fake provider: streams are served only with alt=sse"));
    return;
  }

  Outcome o = next_for(seen);
  // The delay applies to each kind of outcome, errors and drops included, and comes before
  // anything is sent.
  if (o.delay.count() > 0) pause(o.delay);
  using Kind = Outcome::Kind;
  switch (o.kind) {
    case Kind::answer:
      break;
    case Kind::raw:
      res.status = o.status;
      res.set_content(o.body, o.content_type);
      return;
    case Kind::drop:
      // A provider that returns false makes httplib give up the transfer, so the client sees the
      // connection break instead of an error reply.
      res.set_chunked_content_provider("application/json",
                                       [](std::size_t, httplib::DataSink&) { return false; });
      return;
    default:
      send_error(preset_error(api, o, model, key));
      return;
  }

  if (kind == "embed") {
    int length = o.vector_length;
    if (length <= 0) {
      // The lock lives only in this block; the vectors are computed without it.
      std::lock_guard lock(mutex_);
      length = dimension_;
    }
    const auto texts = embedding_inputs(api, body);
    res.set_content(embedding_answer(api, texts, length, model, o).dump(), "application/json");
    return;
  }
  if (kind == "chat") {
    res.set_content(chat_answer(api, o, model).dump(), "application/json");
    return;
  }
  // The provider runs after handle has returned, so the frames are shared with it rather than
  // referenced on the stack.
  auto frames = std::make_shared<std::vector<std::string>>(stream_frames(api, o, model));
  const bool dropped = o.drop_after_pieces.has_value();
  res.set_chunked_content_provider("text/event-stream",
                                   [frames, dropped](std::size_t, httplib::DataSink& sink) {
                                     for (const auto& f : *frames) {
                                       // A failed write means the client has gone, so the
                                       // remaining frames are not attempted.
                                       if (!sink.write(f.data(), f.size())) return false;
                                     }
                                     // Returning before done leaves out the end mark of the
                                     // chunked transfer, so the client can tell a broken stream
                                     // from a finished one.
                                     if (dropped) return false;
                                     sink.done();
                                     return true;
                                   });
}

}  // namespace vl::test
