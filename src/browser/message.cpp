#include "browser/message.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace vl::browser::detail {

namespace {

using json = nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Keys dropped wherever they appear.
bool always_dropped(std::string_view key) {
  static constexpr std::array<std::string_view, 6> keys = {"cookieLine",  "rawCookieLine",
                                                           "headersText", "requestHeadersText",
                                                           "postData",    "postDataEntries"};
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool secret_header(std::string_view lower_key) {
  static constexpr std::array<std::string_view, 6> names = {
      "cookie", "set-cookie", "cookie2", "set-cookie2", "authorization", "proxy-authorization"};
  return std::find(names.begin(), names.end(), lower_key) != names.end();
}

}  // namespace

json parse_message(std::string_view text) {
  // Names of the open containers: an object or array is named by the key it sits under; elements
  // of an array by the array's name with "[]".
  std::vector<std::string> containers;
  std::string pending_key;
  auto enter = [&] {
    std::string name = pending_key;
    if (!containers.empty() && containers.back().ends_with("[]") && name.empty()) {
      name = containers.back();
    }
    containers.push_back(std::move(name));
    pending_key.clear();
  };
  json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) -> bool {
    switch (event) {
      case json::parse_event_t::object_start:
        enter();
        return true;
      case json::parse_event_t::array_start:
        enter();
        containers.back() += "[]";
        return true;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!containers.empty()) containers.pop_back();
        pending_key.clear();
        return true;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        // Values a page script returned are the caller's data, not browser state.
        const bool script_value = std::any_of(
            containers.begin(), containers.end(),
            [](const std::string& c) { return c == "value" || c.starts_with("value["); });
        const std::string parent = containers.empty() ? std::string() : lower(containers.back());
        const bool drop = !script_value &&
                          (always_dropped(key) || (key == "value" && contains(parent, "cookie")) ||
                           (contains(parent, "headers") && secret_header(lower(key))));
        pending_key = key;
        return !drop;
      }
      case json::parse_event_t::value:
        pending_key.clear();
        return true;
    }
    return true;
  };
  return json::parse(text.begin(), text.end(), cb);
}

std::optional<std::int64_t> peek_reply_id(std::string_view text) {
  constexpr std::string_view head = "{\"id\":";
  if (!text.starts_with(head)) return std::nullopt;
  std::int64_t id = 0;
  std::size_t i = head.size();
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    id = id * 10 + (text[i] - '0');
  }
  return id;
}

void FrameSplitter::feed(std::string_view chunk,
                         const std::function<void(std::string_view)>& on_message) {
  buffer_.append(chunk);
  std::size_t start = 0;
  for (std::size_t nul = buffer_.find('\0', scanned_); nul != std::string::npos;
       nul = buffer_.find('\0', start)) {
    on_message(std::string_view(buffer_).substr(start, nul - start));
    start = nul + 1;
  }
  if (start > 0) {
    OPENSSL_cleanse(buffer_.data(), start);
    buffer_.erase(0, start);
  }
  scanned_ = buffer_.size();
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int decode_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) throw std::invalid_argument("base64: bad length");
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    const int d = decode_char(c);
    if (d < 0) throw std::invalid_argument("base64: bad character");
    acc = (acc << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace vl::browser::detail
