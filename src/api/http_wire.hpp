#pragma once
// HTTP/1.1 request framing, read strictly: any peer can reach the port, so a message whose length
// or meaning is ambiguous is refused (and the connection closed), never guessed at. Pure code: the
// transport feeds it bytes, tests feed it tables.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vl::api::http {

struct Limits {
  std::size_t max_request_line = 8 * 1024;
  std::size_t max_head = 16 * 1024;  // request line and every header line together
  std::size_t max_headers = 64;
  std::size_t max_chunk_line = 1024;  // a chunk's size line with its extensions
};

enum class BodyKind { none, length, chunked };

struct Head {
  std::string method;
  std::string path;  // percent-decoded
  std::multimap<std::string, std::string> query;
  int minor_version = 1;                                     // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  BodyKind body = BodyKind::none;
  std::uint64_t length = 0;  // BodyKind::length only
  bool keep_alive = true;
  bool expect_continue = false;
  bool encoded = false;  // a Content-Encoding other than identity

  // The first header of that name (matched case-insensitively).
  std::optional<std::string_view> header(std::string_view name) const;
};

// A refusal: the status to answer with; the connection closes after it.
struct Refusal {
  int status;
};

// Where the head ends: the offset just past its blank line, or nothing while it is incomplete.
// A head that cannot fit the limits, or holds a line feed without its carriage return, is refused
// as soon as that is certain. `scanned` (updated) is how much of the buffer earlier calls have
// already judged, so a head trickled byte by byte is not searched again from its start each time.
std::variant<std::optional<std::size_t>, Refusal> find_head_end(std::string_view buffer,
                                                                const Limits& limits,
                                                                std::size_t& scanned);
// Blank lines before a request line are allowed between pipelined requests; how many bytes.
std::size_t leading_blank_lines(std::string_view buffer);

std::variant<Head, Refusal> parse_head(std::string_view head, const Limits& limits);

// Decodes a chunked body as its bytes arrive.
class ChunkedDecoder {
 public:
  enum class State { more, done };
  explicit ChunkedDecoder(std::size_t max_body, const Limits& limits = {})
      : max_body_(max_body), limits_(limits) {}
  // Consumes what it can of `in` (returned: bytes consumed) and appends body bytes to `out`.
  // A refusal is 400 for bad framing and 413 once the body outgrows its cap.
  std::variant<std::pair<std::size_t, State>, Refusal> feed(std::string_view in, std::string& out);

 private:
  enum class Phase { size, data, data_end, trailer, done };
  Phase phase_ = Phase::size;
  std::uint64_t remaining_ = 0;
  std::size_t max_body_;
  std::size_t trailer_bytes_ = 0;
  Limits limits_;
};

// The standard reason phrase of a status; empty for one this engine never sends.
std::string_view reason_phrase(int status);

}  // namespace vl::api::http
