/*
 * Turns raw bytes into a checked request head and a decoded chunked body. The steps depend on
 * their order: blank lines counted by leading_blank_lines are dropped first, find_head_end is
 * repeated on the growing buffer until it gives an offset, parse_head takes the text up to there,
 * and a chunked body goes through ChunkedDecoder::feed. Bad input comes back as a Refusal with its
 * HTTP status. Progress between calls is kept in the caller's `scanned` and in the decoder's
 * fields.
 */
#include "api/http_wire.hpp"

#include "core/ascii.hpp"

namespace vl::api::http {

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// Field values: visible bytes, blanks and tabs, and bytes above 0x7F (left as they are).
bool is_field_value(std::string_view s) {
  // Read as unsigned char on purpose: as a signed char, 0xE9 would be negative and fail the test
  // against 0x20.
  for (unsigned char c : s) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Empty text does not count as a number, so std::stoull in parse_head is not handed an empty
// length.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query parts. NUL never survives decoding.
std::optional<std::string> decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must be present: for "%4" at i = 0, i + 2 equals the size 2, so it is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const char byte = static_cast<char>(hi * 16 + lo);
      if (byte == '\0') return std::nullopt;
      out.push_back(byte);
      // Steps over the two digits, and the loop's ++i passes the percent sign. A decoded byte is
      // not decoded again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits on & and = before decoding, so an escaped "%26" stays inside its value. Empty parts are
// skipped and repeated keys are kept: "a=1&&a=2&b" yields a twice and b with an empty value. On
// false, `out` may already hold earlier pairs.
bool parse_query(std::string_view q, std::multimap<std::string, std::string>& out) {
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    auto key = decode(part.substr(0, eq), true);
    auto value =
        decode(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1), true);
    if (!key || !value) return false;
    out.emplace(std::move(*key), std::move(*value));
  }
  return true;
}

// Origin form only: a path from the root with an optional query; no fragment, no blanks.
bool parse_target(std::string_view target, Head& head) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  }
  const std::size_t q = target.find('?');
  // The ? is looked for in the raw target, so an escaped "%3F" becomes an ordinary character of
  // the path. A plus sign stays a plus here.
  auto path = decode(target.substr(0, q), false);
  if (!path) return false;
  head.path = std::move(*path);
  if (q != std::string_view::npos && !parse_query(target.substr(q + 1), head.query)) return false;
  return true;
}

// A comma-separated header value as lower-cased, trimmed items.
std::vector<std::string> list_items(std::string_view value) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trim_ows(value.substr(0, comma));
    // Empty items vanish: "a,,b" gives two items, a lone comma gives none.
    if (!item.empty()) out.push_back(ascii_lower(item));
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

// Where the line at the start of `rest` ends (the offset of its CR), nothing while it may still be
// arriving, or a refusal once it is longer than `max` or holds a line feed without its CR: a
// framing trick is answered at once, never waited out.
std::variant<std::optional<std::size_t>, Refusal> line_end(std::string_view rest, std::size_t max) {
  // A line of `max` bytes has its CR at offset max and its LF at max + 1, so the first max + 2
  // bytes are enough to decide.
  const std::size_t lf = rest.substr(0, max + 2).find('\n');
  if (lf == std::string_view::npos) {
    if (rest.size() > max + 1) return Refusal{400};
    return std::optional<std::size_t>();
  }
  if (lf == 0 || rest[lf - 1] != '\r' || lf - 1 > max) return Refusal{400};
  return std::optional<std::size_t>(lf - 1);
}

}  // namespace

std::optional<std::string_view> Head::header(std::string_view name) const {
  const std::string want = ascii_lower(name);
  // parse_head stored the names in lower case, so plain equality is enough. The returned view
  // points into this Head and must not outlive it.
  for (const auto& [k, v] : headers) {
    if (k == want) return std::string_view(v);
  }
  return std::nullopt;
}

std::size_t leading_blank_lines(std::string_view buffer) {
  std::size_t i = 0;
  while (i + 1 < buffer.size() && buffer[i] == '\r' && buffer[i + 1] == '\n') i += 2;
  return i;
}

std::variant<std::optional<std::size_t>, Refusal> find_head_end(std::string_view buffer,
                                                                const Limits& limits,
                                                                std::size_t& scanned) {
  // Resuming here still recognises a CRLF split between two calls, because the tests below look
  // back as far as i - 3. The bytes already scanned must therefore stay in the buffer.
  std::size_t i = scanned;
  for (; i < buffer.size(); ++i) {
    if (buffer[i] != '\n') continue;
    if (i == 0 || buffer[i - 1] != '\r') return Refusal{400};
    // The first line feed ends the request line (few line feeds ever reach this search).
    if (i - 1 > limits.max_request_line && buffer.find('\n') == i) return Refusal{414};
    // The head ends at the last LF of CRLF CRLF. In "A\r\n\r\n" that is i = 4, and the result is
    // 5.
    if (i >= 3 && buffer[i - 2] == '\n' && buffer[i - 3] == '\r') {
      if (i + 1 > limits.max_head) return Refusal{431};
      scanned = 0;
      return std::optional<std::size_t>(i + 1);
    }
  }
  scanned = i;
  if (buffer.size() > limits.max_request_line &&
      buffer.substr(0, limits.max_request_line + 1).find('\n') == std::string_view::npos) {
    return Refusal{414};
  }
  // The end would lie at least one byte further on, so a head that already fills the limit can no
  // longer fit.
  if (buffer.size() >= limits.max_head) return Refusal{431};
  return std::optional<std::size_t>();
}

std::variant<Head, Refusal> parse_head(std::string_view text, const Limits& limits) {
  Head head;
  // Lines end in CRLF only; a lone CR or LF is a framing trick, not a line end.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t crlf = text.find("\r\n");
    if (crlf == std::string_view::npos) return Refusal{400};
    const std::string_view line = text.substr(0, crlf);
    if (line.find('\r') != std::string_view::npos || line.find('\n') != std::string_view::npos) {
      return Refusal{400};
    }
    text.remove_prefix(crlf + 2);
    if (line.empty()) break;
    lines.push_back(line);
  }
  // Text that begins with a blank line ends here with no lines, which is why such lines have to be
  // dropped beforehand.
  if (lines.empty()) return Refusal{400};
  if (lines.size() - 1 > limits.max_headers) return Refusal{431};

  // Request line: method SP target SP version, single spaces.
  const std::string_view rl = lines.front();
  const std::size_t sp1 = rl.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : rl.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || rl.find(' ', sp2 + 1) != std::string_view::npos) {
    return Refusal{400};
  }
  head.method = std::string(rl.substr(0, sp1));
  const std::string_view target = rl.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = rl.substr(sp2 + 1);
  if (!is_token(head.method)) return Refusal{400};
  // Exactly eight characters, as in "HTTP/1.1": major digit at 5, dot at 6, minor digit at 7.
  // Malformed text gets 400, while a well-formed version other than 1.0 or 1.1 gets 505.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      !all_digits(version.substr(5, 1)) || !all_digits(version.substr(7, 1))) {
    return Refusal{400};
  }
  if (version[5] != '1') return Refusal{505};
  head.minor_version = version[7] - '0';
  if (head.minor_version > 1) return Refusal{505};
  if (!parse_target(target, head)) return Refusal{400};

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // A folded line continues the previous header: obsolete, and a way to hide one.
    if (line.front() == ' ' || line.front() == '\t') return Refusal{400};
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Refusal{400};
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    // The name is not trimmed, so a blank before the colon, as in "Host : a", fails is_token.
    if (!is_token(name) || !is_field_value(value)) return Refusal{400};
    head.headers.emplace_back(ascii_lower(name), std::string(value));
  }

  std::optional<std::string> length;
  bool chunked = false;
  bool transfer_encoding = false;
  int hosts = 0;
  std::vector<std::string> connection;
  for (const auto& [name, value] : head.headers) {
    if (name == "content-length") {
      // At most 15 digits keep the value below 10^15, so the std::stoull further down cannot
      // overflow.
      if (!all_digits(value) || value.size() > 15) return Refusal{400};
      // A repeat must match as text; "5" followed by "05" counts as a conflict.
      if (length && *length != value) return Refusal{400};
      length = value;
    } else if (name == "transfer-encoding") {
      // Only "chunked", once: any other coding, or a list, leaves the length unknowable.
      if (transfer_encoding) return Refusal{400};
      transfer_encoding = true;
      const auto items = list_items(value);
      // An empty value is malformed and gets 400; "gzip, chunked" is readable but has two items,
      // so it gets 501.
      if (items.size() != 1) return Refusal{items.empty() ? 400 : 501};
      if (items.front() != "chunked") return Refusal{501};
      chunked = true;
    } else if (name == "host") {
      ++hosts;
    } else if (name == "connection") {
      for (auto& item : list_items(value)) connection.push_back(std::move(item));
    } else if (name == "content-encoding") {
      for (const auto& item : list_items(value)) {
        if (item != "identity") head.encoded = true;
      }
    } else if (name == "expect") {
      if (ascii_lower(value) != "100-continue") return Refusal{417};
      head.expect_continue = true;
    }
  }
  // HTTP/1.1 needs exactly one Host; HTTP/1.0 may leave it out but not repeat it.
  if (hosts > 1 || (hosts == 0 && head.minor_version == 1)) return Refusal{400};
  // A length beside a transfer coding would give the body two rival ends, so neither is preferred
  // and the request is refused. This check waits until all headers are read, since they may come
  // in any order.
  if (transfer_encoding && (length || head.minor_version == 0)) return Refusal{400};
  if (chunked) {
    head.body = BodyKind::chunked;
  } else if (length) {
    head.length = std::stoull(*length);
    head.body = head.length > 0 ? BodyKind::length : BodyKind::none;
  }
  auto has = [&](std::string_view w) {
    for (const auto& c : connection) {
      if (c == w) return true;
    }
    return false;
  };
  // HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless asked to stay; "close"
  // wins when both are sent.
  head.keep_alive = head.minor_version == 1 ? !has("close") : has("keep-alive") && !has("close");
  if (head.body == BodyKind::none) head.expect_continue = false;
  return head;
}

// Cycles through size, data and data_end until a zero size leads to trailer and done. Bytes beyond
// the returned count were not consumed, so the caller must offer them again with more behind them.
// `out` has to be the same string for the whole body, because the cap is measured against its
// size. "4\r\nabcd\r\n0\r\n\r\n" is consumed as 3, 4, 2, 3 and 2 bytes, 14 in all.
std::variant<std::pair<std::size_t, ChunkedDecoder::State>, Refusal> ChunkedDecoder::feed(
    std::string_view in, std::string& out) {
  std::size_t used = 0;
  // The second condition gives Phase::done one more turn when the input is used up exactly;
  // without it a finished body would be reported as State::more.
  while (used < in.size() || phase_ == Phase::done) {
    const std::string_view rest = in.substr(used);
    switch (phase_) {
      case Phase::size: {
        const auto crlf = line_end(rest, limits_.max_chunk_line);
        if (auto* r = std::get_if<Refusal>(&crlf)) return *r;
        if (!std::get<std::optional<std::size_t>>(crlf)) return std::pair{used, State::more};
        std::string_view line = rest.substr(0, *std::get<std::optional<std::size_t>>(crlf));
        // Extensions carry nothing we use; the size is what matters.
        const std::size_t semi = line.find(';');
        const std::string_view size = trim_ows(line.substr(0, semi));
        // Fifteen hex digits are 60 bits, so `n` cannot overflow. "1A" gives 1 * 16 + 10 = 26.
        if (size.empty() || size.size() > 15) return Refusal{400};
        std::uint64_t n = 0;
        for (char c : size) {
          const int v = hex_value(c);
          if (v < 0) return Refusal{400};
          n = n * 16 + static_cast<std::uint64_t>(v);
        }
        if (semi != std::string_view::npos && !is_field_value(line.substr(semi))) {
          return Refusal{400};
        }
        used += line.size() + 2;
        if (n == 0) {
          phase_ = Phase::trailer;
        } else {
          // Tests the announced size before any of the chunk is stored: with a cap of 10 and 8
          // bytes in `out`, a chunk of 3 is refused.
          if (n > max_body_ || out.size() + n > max_body_) return Refusal{413};
          remaining_ = n;
          phase_ = Phase::data;
        }
        break;
      }
      case Phase::data: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
        out.append(rest.substr(0, take));
        remaining_ -= take;
        used += take;
        if (remaining_ == 0) phase_ = Phase::data_end;
        break;
      }
      case Phase::data_end: {
        // A wrong first byte is refused at once, but a lone CR stays unconsumed until the byte
        // after it arrives.
        if (rest.front() != '\r' || (rest.size() >= 2 && rest[1] != '\n')) return Refusal{400};
        if (rest.size() < 2) return std::pair{used, State::more};
        used += 2;
        phase_ = Phase::size;
        break;
      }
      case Phase::trailer: {
        // Trailer fields are read past and dropped, within the head's limit.
        const auto end = line_end(rest, rest.size());
        if (auto* r = std::get_if<Refusal>(&end)) return *r;
        if (!std::get<std::optional<std::size_t>>(end)) {
          // The unfinished line is counted for the test but not added to trailer_bytes_, since the
          // same bytes come back on the next call.
          if (trailer_bytes_ + rest.size() > limits_.max_head) return Refusal{431};
          return std::pair{used, State::more};
        }
        const std::size_t crlf = *std::get<std::optional<std::size_t>>(end);
        trailer_bytes_ += crlf + 2;
        if (trailer_bytes_ > limits_.max_head) return Refusal{431};
        const std::string_view line = rest.substr(0, crlf);
        used += crlf + 2;
        if (line.empty()) {
          phase_ = Phase::done;
        } else if (line.find(':') == std::string_view::npos || line.front() == ' ' ||
                   line.front() == '\t') {
          return Refusal{400};
        }
        break;
      }
      case Phase::done:
        // Bytes after the body stay unconsumed; they belong to whatever follows on the connection.
        return std::pair{used, State::done};
    }
  }
  return std::pair{used, State::more};
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

}  // namespace vl::api::http
