// The provider client over libcurl: picks the provider by model id, checks what would reach a URL
// or a header, and turns every failure into a ProviderError whose text passed the key mask.
#include <algorithm>
#include <map>

#include "core/log.hpp"
#include "llm/client.hpp"
#include "llm/http_transport.hpp"
#include "llm/providers.hpp"
#include "llm/safe_text.hpp"
#include "llm/wire.hpp"

namespace vl::llm {

namespace {

constexpr log::Logger http_client_log("vellora.llm");

constexpr std::size_t kMaxModelId = 200;

// The key the request carried is masked literally as well: a key of an unfamiliar form escapes
// the pattern mask.
std::string masked(std::string text, const std::string& key) {
  // Shorter keys skip the literal pass. An empty key must never get into the loop: find() matches
  // it at every position, and since each pass adds three characters the loop would not end.
  if (key.size() >= 8) {
    // The search resumes behind the three stars just written. A key found at index 10 leaves stars
    // at 10 to 12, and the next search starts at 13.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3)) {
      text.replace(at, key.size(), "***");
    }
  }
  return mask_keys(text);
}

// Every failure leaves the client through here, so what the gateway's rules need is read once,
// from the text as it will be seen.
ProviderError provider_error(ProviderFailure kind, const std::string& provider, int status,
                             const std::string& text, const std::string& key) {
  const std::string safe = masked(text, key);
  return ProviderError(kind, provider, status, safe, wire::facts_of(kind, safe));
}

// A slash, a percent sign, a question mark and a hash are all refused, so an id cannot start an
// escape or a query in a URL.
bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

// Header values end at a line break; anything outside visible ASCII has no place in a key.
bool key_char(char c) {
  // Holds whether char is signed or not: a byte from 0x80 up is negative and fails the first test,
  // or is positive and fails the second.
  return c > 0x20 && c < 0x7f;
}

// Only s is folded to lower case, so the prefix must already be lower case: "OpenAI/x" matches
// "openai/", but no text matches a prefix with capitals.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct Provider {
  std::string name;
  std::unique_ptr<wire::Wire> wire;
  http::BaseUrl base;
};

// A request goes through resolve(), which checks the model, key and address, then build(), then
// send(), and the wire object reads the answer. The provider table is filled in the constructor
// and not changed afterwards, which keeps the pointers that resolve() hands out valid for the
// client's lifetime.
class HttpClient final : public ProviderClient {
 public:
  explicit HttpClient(const ProviderEndpoints& endpoints) {
    add("openai", endpoints.openai_base_url, &wire::openai_wire);
    add("anthropic", endpoints.anthropic_base_url, &wire::anthropic_wire);
    add("gemini", endpoints.gemini_base_url, &wire::gemini_wire);
  }

  ChatResponse chat(const ChatRequest& request, const std::string& api_key) override {
    const auto resolved = resolve(request.model, api_key);
    const Provider& p = *resolved.first;
    const wire::Call call =
        build(p, api_key, [&] { return p.wire->chat(request, resolved.second, false, api_key); });
    const http::Reply reply = send(p, call, request.timeout, false, api_key, {});
    const wire::json answer = answer_json(p, reply, api_key);
    try {
      return p.wire->read_chat(answer, reply.body, request);
    } catch (const wire::FailureReport& report) {
      throw error(p, reply.status, report.failure, api_key);
    }
  }

  void stream(const ChatRequest& request, const std::string& api_key,
              const std::function<void(const StreamChunk&)>& on_chunk) override {
    const auto resolved = resolve(request.model, api_key);
    const Provider& p = *resolved.first;
    const wire::Call call =
        build(p, api_key, [&] { return p.wire->chat(request, resolved.second, true, api_key); });
    auto reader = p.wire->stream_reader();
    const wire::Emit emit = [&on_chunk](const StreamChunk& chunk) { on_chunk(chunk); };
    wire::SseReader sse([&](const wire::SseEvent& event) { reader->on_event(event, emit); });
    int status = 0;
    try {
      const http::Reply reply =
          send(p, call, request.timeout, true, api_key, [&](std::string_view bytes) {
            try {
              // Only std::length_error is converted here; another exception, such as one thrown by
              // on_chunk, passes through the transport as it is.
              sse.feed(bytes);
            } catch (const std::length_error& e) {
              throw wire::FailureReport{0, {ProviderFailure::api_error, e.what()}};
            }
          });
      status = reply.status;
      if (reply.status / 100 != 2) throw failure(p, reply, api_key);
      // The parser is finished before the reader hears of the end, so an event that finish() still
      // releases reaches the reader in time.
      sse.finish();
      reader->on_end(emit);
    } catch (const wire::FailureReport& report) {
      // The report's own status wins, then that of the finished reply. If both are 0 the handler
      // failed in mid-transfer, which happens only under a 2xx status, so 200 is used: a
      // length_error during feed() is reported as 200.
      throw error(p, report.status > 0 ? report.status : (status > 0 ? status : 200),
                  report.failure, api_key);
    }
  }

  EmbeddingResponse embed(const EmbeddingRequest& request, const std::string& api_key) override {
    const auto resolved = resolve(request.model, api_key);
    const Provider& p = *resolved.first;
    // Tested after resolve(), so a bad model id or key is refused even when there is nothing to
    // embed.
    if (request.texts.empty()) return {};
    const std::optional<wire::Call> call = p.wire->embed(request, resolved.second, api_key);
    if (!call) {
      throw provider_error(ProviderFailure::bad_request, p.name, 0,
                           provider_label(p.name) + " offers no embeddings", api_key);
    }
    const http::Reply reply = send(p, *call, request.timeout, false, api_key, {});
    const wire::json answer = answer_json(p, reply, api_key);
    try {
      return p.wire->read_embeddings(answer, reply.body, request.texts.size());
    } catch (const wire::FailureReport& report) {
      throw error(p, reply.status, report.failure, api_key);
    }
  }

 private:
  void add(const std::string& name, const std::string& base,
           std::unique_ptr<wire::Wire> (*make)(std::string)) {
    Provider p;
    p.name = name;
    p.base = http::check_base_url(base);
    // A refused address does not stop the constructor: the provider is stored with its problem,
    // resolve() turns its requests away, and the others stay usable.
    if (!p.base.problem.empty()) {
      http_client_log.warning("프로바이더 주소를 쓸 수 없어 이 프로바이더는 요청하지 않는다",
                              {{"provider", name}, {"reason", p.base.problem}});
    }
    p.wire = make(p.base.base);
    providers_.emplace(name, std::move(p));
  }

  // The provider and the model id as it goes on the wire, after every local refusal.
  std::pair<const Provider*, std::string> resolve(const std::string& model,
                                                  const std::string& key) const {
    const std::string name = provider_of(model);
    const auto it = providers_.find(name);
    if (it == providers_.end()) {
      throw provider_error(ProviderFailure::bad_request, name, 0,
                           "no client for the provider " + name, key);
    }
    std::string id = model;
    // If the provider is "openai", "OpenAI/gpt-4o" loses its first 7 characters and becomes
    // "gpt-4o". Only one prefix is cut, so a slash left over fails the check below.
    if (starts_with_ci(id, name + "/")) id.erase(0, name.size() + 1);
    // all_of() is true for an empty range, hence the separate test for an empty id; the key below
    // needs the same.
    if (id.empty() || id.size() > kMaxModelId || !std::all_of(id.begin(), id.end(), model_char)) {
      throw provider_error(ProviderFailure::bad_request, name, 0,
                           "the model id may hold only letters, digits and . _ : -", key);
    }
    if (key.empty()) {
      throw provider_error(ProviderFailure::authentication, name, 0, "no API key was given", key);
    }
    if (!std::all_of(key.begin(), key.end(), key_char)) {
      throw provider_error(ProviderFailure::authentication, name, 0,
                           "the API key holds white space or control characters", key);
    }
    const Provider& p = it->second;
    if (!p.base.problem.empty()) {
      throw provider_error(
          ProviderFailure::connection, name, 0,
          "the " + provider_label(name) + " address was refused: " + p.base.problem, key);
    }
    return {&p, std::move(id)};
  }

  // Runs the given builder and turns a FailureReport into a ProviderError with status 0, since
  // nothing has been sent yet.
  template <typename Build>
  static wire::Call build(const Provider& p, const std::string& key, Build&& make) {
    try {
      return make();
    } catch (const wire::FailureReport& report) {
      throw provider_error(report.failure.kind, p.name, 0, report.failure.text, key);
    }
  }

  static http::Reply send(const Provider& p, const wire::Call& call,
                          std::chrono::milliseconds timeout, bool stream, const std::string& key,
                          const std::function<void(std::string_view)>& on_bytes) {
    // The values must follow the field order of Exchange. The neighbouring bools, stream and
    // loopback, could be swapped without a compile error.
    http::Exchange exchange{call.url, call.headers, call.body, timeout, stream, p.base.loopback};
    try {
      // Only TransportError is translated. A FailureReport thrown by the stream handler comes out
      // of post() unchanged and is caught in stream().
      return http::post(exchange, on_bytes);
    } catch (const http::TransportError& e) {
      throw provider_error(e.kind, p.name, e.status, e.what(), key);
    }
  }

  static ProviderError error(const Provider& p, int status, const wire::Failure& f,
                             const std::string& key) {
    return provider_error(f.kind, p.name, status, f.text, key);
  }

  static ProviderError failure(const Provider& p, const http::Reply& reply,
                               const std::string& key) {
    return error(p, reply.status, p.wire->read_error(reply.status, reply.body), key);
  }

  static wire::json answer_json(const Provider& p, const http::Reply& reply,
                                const std::string& key) {
    // Integer division keeps the hundreds: 204 gives 2 and passes, while 302 gives 3 and is thrown
    // as a failure, since redirects are not followed.
    if (reply.status / 100 != 2) throw failure(p, reply, key);
    wire::json answer = wire::parse(reply.body);
    if (answer.is_discarded()) {
      throw provider_error(ProviderFailure::api_error, p.name, reply.status,
                           "the answer is not JSON: " + wire::body_excerpt(reply.body, 120), key);
    }
    return answer;
  }

  std::map<std::string, Provider, std::less<>> providers_;
};

}  // namespace

std::unique_ptr<ProviderClient> make_http_client(const ProviderEndpoints& endpoints) {
  return std::make_unique<HttpClient>(endpoints);
}

}  // namespace vl::llm
