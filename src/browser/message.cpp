/*
 * Turns the byte stream of the DevTools pipe into JSON messages with secrets already left out.
 * FrameSplitter gathers chunks and hands on each complete text, parse_message reads such a text
 * and decides key by key what is kept, and peek_reply_id salvages the id from a text that does not
 * parse. Only the splitter holds state between calls: the unfinished tail and how far it has been
 * searched.
 */
#include "browser/message.hpp"
#include "core/ascii.hpp"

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

// Matches whole names in lower case, so the caller must lower the key first: "Set-Cookie" is found
// only as "set-cookie".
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
  // In {"cookies":[{"value":"x"}]} the outer object is named "", the array "cookies[]", and the
  // object inside, having no key, takes over "cookies[]"; its "value" key thus sees a cookie
  // parent and is dropped.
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
        const std::string parent =
            containers.empty() ? std::string() : ascii_lower(containers.back());
        const bool drop = !script_value &&
                          (always_dropped(key) || (key == "value" && contains(parent, "cookie")) ||
                           (contains(parent, "headers") && secret_header(ascii_lower(key))));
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

// Accepts only text that begins exactly with {"id": and a digit, then reads up to the first
// non-digit: {"id":12,"res gives 12. A space, a minus sign or another first key gives nullopt.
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

// With "ab" buffered, a chunk of "c", NUL, "d" delivers "abc" and leaves "d" with scanned_ at 1.
// Each view points into buffer_, so on_message must copy what it keeps and must not feed this
// splitter again.
void FrameSplitter::feed(std::string_view chunk,
                         const std::function<void(std::string_view)>& on_message) {
  buffer_.append(chunk);
  std::size_t start = 0;
  // Bytes before scanned_ are known to hold no NUL, so a long message arriving in many chunks is
  // not searched from its start each time.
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

}  // namespace vl::browser::detail
