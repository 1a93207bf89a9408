#include "publish/pack_download.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "core/config.hpp"
#include "platform/curl_library.hpp"
#include "platform/system.hpp"

namespace vl::publish::download {

namespace {

struct Sink {
  const platform::CurlLibrary* api = nullptr;
  CURL* handle = nullptr;
  std::size_t max_bytes = 0;
  long status = -1;
  bool too_large = false;
  bool refused = false;  // not a 2xx: the body is not wanted at all
  std::string body;
};

std::size_t on_pack_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  const std::size_t len = size * count;
  if (s->status < 0) {
    long code = 0;
    s->api->easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &code);
    s->status = code;
  }
  if (s->status / 100 != 2) {
    s->refused = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counted as the bytes arrive, so an endless body costs no more than the cap.
  if (s->body.size() + len > s->max_bytes) {
    s->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  s->body.append(data, len);
  return len;
}

}  // namespace

Result get(const std::string& url, const Options& options) {
  Result out;
  const platform::CurlLibrary* api = platform::curl_library();
  if (!api) {
    out.failure = Failure::unavailable;
    return out;
  }
  const std::unique_ptr<CURL, platform::CurlEasyDeleter> easy(api->easy_init());
  if (!easy) {
    out.failure = Failure::unavailable;
    return out;
  }
  CURL* h = easy.get();
  Sink sink;
  sink.api = api;
  sink.handle = h;
  sink.max_bytes = options.max_bytes;
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(options.timeout.count(), 1));
  static const std::string user_agent = fmt::format("vellora-engine/{}", kEngineVersion);

  api->easy_setopt(h, CURLOPT_URL, url.c_str());
  api->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  api->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  api->easy_setopt(h, CURLOPT_VERBOSE, 0L);
  api->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api->easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  api->easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  api->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  api->easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  // Digests are taken of the bytes as served; a compressed transfer would only add a decoder.
  api->easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_pack_bytes);
  api->easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  api->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file;
  if (!options.ca_file.empty()) {
    ca_file = platform::path_to_utf8(options.ca_file);
    api->easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    // A test server on loopback must not be reached through a proxy from the environment.
    api->easy_setopt(h, CURLOPT_PROXY, "");
  }

  const CURLcode result = api->easy_perform(h);
  long code = 0;
  api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  out.status = static_cast<int>(code);
  if (sink.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    out.failure = Failure::too_large;
  } else if (out.status >= 300 && out.status < 400) {
    out.failure = Failure::redirect;
  } else if (out.status != 0 && out.status / 100 != 2) {
    out.failure = Failure::status;
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    out.failure = Failure::timeout;
  } else if (result != CURLE_OK || sink.refused) {
    out.failure = Failure::connection;
  } else {
    out.body = std::move(sink.body);
  }
  return out;
}

}  // namespace vl::publish::download
