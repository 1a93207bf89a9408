#pragma once
// Wire helpers of the DevTools pipe: NUL-framed JSON messages, a parser that drops what must never
// be kept, and Base64 for binary payloads.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::browser::detail {

// Parses one message from the browser. Cookie values, cookie and authorization headers, raw header
// text and request bodies (a login form carries the password) are dropped while parsing, so they
// never exist in a parsed message. Throws nlohmann::json::parse_error on malformed text.
nlohmann::json parse_message(std::string_view text);

// The "id" of a message that would not parse, when its text starts like a reply; used to fail
// the one waiting call instead of leaving it to its time-out.
std::optional<std::int64_t> peek_reply_id(std::string_view text);

// Splits the byte stream into messages at NUL bytes. Consumed bytes are wiped from memory.
class FrameSplitter {
 public:
  void feed(std::string_view chunk, const std::function<void(std::string_view)>& on_message);
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t scanned_ = 0;
};

}  // namespace vl::browser::detail
