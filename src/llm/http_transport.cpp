/*
 * Checks provider base addresses and sends single POST requests through libcurl, whose functions
 * are reached through a library object that may be unavailable at run time. post() drives one easy
 * handle on a multi handle in its own loop, so that it can time the silences of a stream, which a
 * total time-out cannot do. libcurl's callbacks run inside that loop and leave their findings in a
 * Transfer object: status, body, last activity and any exception. The error to throw is chosen
 * only after the loop has ended and the handle is detached, with the more specific causes tested
 * first.
 */
#include "llm/http_transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "core/ascii.hpp"
#include "core/config.hpp"
#include "platform/curl_library.hpp"

namespace vl::llm::http {

namespace {

using Clock = std::chrono::steady_clock;

// An answer bigger than this is not a chat answer or an embedding batch we asked for.
constexpr std::size_t kMaxBody = 256u << 20;
constexpr std::size_t kMaxErrorBody = 1u << 20;

const platform::CurlLibrary& curl() {
  const platform::CurlLibrary* c = platform::curl_library();
  if (!c)
    throw TransportError(ProviderFailure::connection, 0,
                         "the HTTPS library (libcurl) is not available");
  return *c;
}

struct MultiDeleter {
  void operator()(CURLM* m) const { curl().multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl().url_cleanup(u); }
};

std::string url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl().url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl().free(value);
  return out;
}

bool ipv4_loopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  std::size_t i = 0;
  while (i <= host.size()) {
    const std::size_t end = std::min(host.find('.', i), host.size());
    const std::string_view part = host.substr(i, end - i);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    i = end + 1;
  }
  return parts == 4 && first == 127;
}

// Compares the spelling only, with no name lookup, and expects a lower-case host with the brackets
// libcurl keeps around IPv6.
bool loopback_host(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "[0:0:0:0:0:0:0:1]" ||
         ipv4_loopback(host);
}

struct Transfer {
  CURL* handle = nullptr;
  bool stream = false;
  const std::function<void(std::string_view)>* on_bytes = nullptr;
  long status = -1;
  std::string body;
  bool too_large = false;
  std::exception_ptr failure;
  Clock::time_point last_activity = Clock::now();

  void read_status() {
    if (status >= 0) return;
    long code = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    status = code;
  }
};

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return size * count;
}

// No exception may cross libcurl's C frames: it is kept and rethrown after the transfer.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * count;
  t->last_activity = Clock::now();
  t->read_status();
  // Only a 2xx stream goes to the handler; the body of a failed stream is collected below, so the
  // caller can read the provider's error from it.
  if (t->stream && t->status / 100 == 2 && t->on_bytes && *t->on_bytes) {
    try {
      (*t->on_bytes)(std::string_view(data, len));
    } catch (...) {
      t->failure = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  const std::size_t limit = t->status / 100 == 2 ? kMaxBody : kMaxErrorBody;
  // Tested before the append, so body never exceeds the limit: for an error answer, 1,048,000
  // bytes held plus 1,000 new ones would pass 1,048,576 and end the transfer.
  if (t->body.size() + len > limit) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, len);
  return len;
}

curl_slist* header_list(const Exchange& exchange) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& h) {
    // On failure slist_append returns null and leaves the old list alone, so list is overwritten
    // only after the test; otherwise the earlier nodes could no longer be freed.
    curl_slist* next = curl().slist_append(list, h.c_str());
    if (!next) {
      curl().slist_free_all(list);
      throw std::bad_alloc();
    }
    list = next;
  };
  add("Content-Type: application/json");
  // A 100-continue round trip only adds latency to a body we send anyway.
  add("Expect:");
  static const std::string user_agent =
      fmt::format("User-Agent: vellora-engine/{}", kEngineVersion);
  add(user_agent);
  for (const auto& h : exchange.headers) add(h);
  return list;
}

}  // namespace

BaseUrl check_base_url(std::string_view url) {
  curl();
  BaseUrl out;
  std::string text(url);
  while (!text.empty() && text.back() == '/') text.pop_back();
  for (const unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) {
      out.problem = "the address holds white space, control or non-ASCII characters";
      return out;
    }
  }
  std::unique_ptr<CURLU, UrlDeleter> u(curl().url());
  // With flags of 0 libcurl guesses nothing: an address without a scheme is refused.
  if (!u || curl().url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    out.problem = "the address is not a URL";
    return out;
  }
  const std::string scheme = ascii_lower(url_part(u.get(), CURLUPART_SCHEME));
  const std::string host = ascii_lower(url_part(u.get(), CURLUPART_HOST));
  if (!url_part(u.get(), CURLUPART_USER).empty() ||
      !url_part(u.get(), CURLUPART_PASSWORD).empty()) {
    out.problem = "the address must not carry credentials";
    return out;
  }
  // The search for ? and # catches a bare mark at the end, for which the parsed query or fragment
  // is empty.
  if (!url_part(u.get(), CURLUPART_QUERY).empty() ||
      !url_part(u.get(), CURLUPART_FRAGMENT).empty() || text.find_first_of("?#") != text.npos) {
    out.problem = "the address must not carry a query or fragment";
    return out;
  }
  out.loopback = loopback_host(host);
  if (scheme != "https" && !(scheme == "http" && out.loopback)) {
    out.problem = scheme == "http" ? "http:// is accepted only for loopback hosts; use https://"
                                   : "only https:// addresses are accepted";
    out.loopback = false;
    return out;
  }
  out.base = std::move(text);
  return out;
}

Reply post(const Exchange& exchange, const std::function<void(std::string_view)>& on_stream_bytes) {
  curl();
  std::unique_ptr<CURL, platform::CurlEasyDeleter> handle(curl().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl().multi_init());
  if (!handle || !multi)
    throw TransportError(ProviderFailure::connection, 0, "libcurl could not start");
  std::unique_ptr<curl_slist, ListDeleter> headers(header_list(exchange));
  CURL* h = handle.get();
  // libcurl takes 0 as no limit for the whole transfer, so zero and negative time-outs become 1
  // ms.
  const auto timeout =
      std::max<std::chrono::milliseconds>(exchange.timeout, std::chrono::milliseconds(1));

  Transfer t;
  t.handle = h;
  t.stream = exchange.stream;
  t.on_bytes = &on_stream_bytes;
  char error_text[CURL_ERROR_SIZE] = {};

  curl().easy_setopt(h, CURLOPT_URL, exchange.url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, exchange.loopback ? "http,https" : "https");
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Verbose output would print the auth headers.
  curl().easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl().easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps only this pointer and does not copy the body, so exchange.body must stay
  // unchanged until the transfer is over.
  curl().easy_setopt(h, CURLOPT_POSTFIELDS, exchange.body.data());
  curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  // A stream gets no total limit, since a long answer is fine as long as bytes keep coming; the
  // loop below measures silence instead.
  if (!exchange.stream) {
    curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  }
  // A proxy from the environment must not see loopback traffic.
  if (exchange.loopback) curl().easy_setopt(h, CURLOPT_PROXY, "");

  curl().multi_add_handle(multi.get(), h);
  CURLcode result = CURLE_OK;
  bool idle_out = false;
  bool multi_failed = false;
  for (;;) {
    int running = 0;
    if (curl().multi_perform(multi.get(), &running) != CURLM_OK) {
      multi_failed = true;
      break;
    }
    if (running == 0) break;
    int wait_ms = 1000;
    if (exchange.stream) {
      const auto silent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.last_activity);
      if (silent >= timeout) {
        idle_out = true;
        break;
      }
      // Sleeps no longer than the silence still allowed: with a 5000 ms time-out, 4700 ms of
      // silence give a 300 ms wait, while 100 ms give 4900, cut to 1000.
      wait_ms = static_cast<int>(std::clamp<std::int64_t>((timeout - silent).count(), 1, 1000));
    }
    if (curl().multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      multi_failed = true;
      break;
    }
  }
  if (!idle_out && !multi_failed) {
    int left = 0;
    // multi_perform() only tells that the transfer has stopped; whether it succeeded is in the
    // DONE message.
    while (CURLMsg* msg = curl().multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
  }
  // Detached on every way out of the loop and before the throws below: libcurl wants an easy
  // handle removed from its multi handle before either is cleaned up.
  curl().multi_remove_handle(multi.get(), h);

  // The order of these tests matters. A handler's exception and an oversized body both reach
  // libcurl as a write error, so they are tested before the general result; otherwise they would
  // be reported as connection failures.
  if (t.failure) std::rethrow_exception(t.failure);
  const int status = t.status > 0 ? static_cast<int>(t.status) : 0;
  if (idle_out || result == CURLE_OPERATION_TIMEDOUT) {
    throw TransportError(ProviderFailure::timeout, status,
                         "no answer within " + std::to_string(timeout.count()) + " ms");
  }
  if (t.too_large)
    throw TransportError(ProviderFailure::api_error, status, "the answer is too large");
  if (multi_failed) throw TransportError(ProviderFailure::connection, status, "libcurl failed");
  if (result != CURLE_OK) {
    std::string message = curl().easy_strerror(result);
    if (error_text[0] != '\0') message += std::string(": ") + error_text;
    throw TransportError(ProviderFailure::connection, status, message);
  }
  // An answer without a body never calls on_write(), so its status is read here; otherwise this
  // does nothing.
  t.read_status();
  return Reply{static_cast<int>(t.status), std::move(t.body)};
}

}  // namespace vl::llm::http
