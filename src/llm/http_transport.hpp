#pragma once
// One HTTPS POST over libcurl, with the rules every provider request shares: no redirects, no
// verbose output, plain http only to loopback hosts, a time-out on every request. Private to the
// provider client.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "llm/client.hpp"

namespace vl::llm::http {

struct BaseUrl {
  std::string base;  // without a trailing "/"; empty when refused
  bool loopback = false;
  std::string problem;  // why it was refused; never holds the address itself
};
// Accepts https://, and http:// only for 127.0.0.0/8, ::1 and localhost. Credentials, queries and
// fragments are refused: the base is only ever extended by a path.
BaseUrl check_base_url(std::string_view url);

struct Exchange {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; they carry keys and are never logged
  std::string body;                  // JSON
  std::chrono::milliseconds timeout = kRequestTimeout;
  // A stream's time-out bounds each silence, not the whole answer.
  bool stream = false;
  bool loopback = false;
};

struct Reply {
  int status = 0;
  std::string body;  // empty for a 2xx stream: its bytes went to the handler
};

// The request failed before a whole answer arrived. `kind` is timeout, connection or api_error;
// `status` is the answer's status when headers had arrived.
struct TransportError : std::runtime_error {
  TransportError(ProviderFailure kind_, int status_, const std::string& message)
      : std::runtime_error(message), kind(kind_), status(status_) {}
  ProviderFailure kind;
  int status = 0;
};

// Sends the request. For a stream with a 2xx status, `on_stream_bytes` gets the body as it
// arrives; an exception it throws ends the transfer and is rethrown here unchanged.
Reply post(const Exchange& exchange,
           const std::function<void(std::string_view)>& on_stream_bytes = {});

}  // namespace vl::llm::http
