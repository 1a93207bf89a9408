/*
 * Helpers for exchanging JSON with a remote service: they write and read it without throwing on
 * bad text, pick out fields leniently, name HTTP failures and split inline images. A missing field
 * or wrong type ends as an empty value, zero or nullopt, while image_of throws.
 */
#include "generate/wire.hpp"

#include <cmath>
#include <limits>

#include "text/utf8.hpp"

namespace vl::generate::wire {

// Bytes that are not valid UTF-8 are replaced, where the default handler would throw.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Malformed text gives a discarded value instead of an exception; member then sees no object and
// returns null.
json parse(std::string_view text) {
  return json::parse(text, nullptr, false);
}

const json* member(const json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::string text_of(const json& j, std::string_view key) {
  const json* m = member(j, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<std::int64_t> int_of(const json& j, std::string_view key) {
  const json* m = member(j, key);
  if (!m) return std::nullopt;
  if (m->is_number_integer()) return m->get<std::int64_t>();
  // A whole number may arrive as 12.0. The range test precedes the cast because converting an
  // out-of-range double is undefined; NaN fails it, and 3.7 becomes 3.
  if (m->is_number_float()) {
    const double d = m->get<double>();
    if (d >= 0 && d < 9.0e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

float float_of(const json& j) {
  if (!j.is_number()) return 0.0f;
  const double d = j.get<double>();
  return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max()
             ? static_cast<float>(d)
             : 0.0f;
}

std::string class_for_status(int status) {
  switch (status) {
    case 400:
      return "BadRequestError";
    case 401:
      return "AuthenticationError";
    case 403:
      return "PermissionDeniedError";
    case 404:
      return "NotFoundError";
    case 408:
      return "Timeout";
    case 429:
      return "RateLimitError";
    case 500:
      return "InternalServerError";
    case 502:
    case 503:
    case 504:
    case 529:
      return "ServiceUnavailableError";
    default:
      return "APIError";
  }
}

std::string body_excerpt(std::string_view body, std::size_t limit) {
  // Repaired first so that the cut works on valid UTF-8. The ellipsis comes on top of limit, and
  // only when something was dropped.
  std::string text = text::repair_utf8(body);
  const std::string_view cut = text::cp_cut(text, limit);
  std::string out(cut);
  if (cut.size() < text.size()) out += "…";
  return out;
}

std::optional<DataUrl> parse_data_url(std::string_view url) {
  constexpr std::string_view scheme = "data:";
  constexpr std::string_view marker = ";base64,";
  if (!url.starts_with(scheme)) return std::nullopt;
  const auto at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view mime = url.substr(scheme.size(), at - scheme.size());
  if (!mime.starts_with("image/") || mime.size() > 64) return std::nullopt;
  // A semicolon is not in this set, so a type with parameters is refused:
  // "data:image/png;base64,AAAA" passes, "data:image/png;name=x;base64,AAAA" does not.
  for (char c : mime) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  const std::string_view data = url.substr(at + marker.size());
  if (data.empty()) return std::nullopt;
  return DataUrl{std::string(mime), std::string(data)};
}

DataUrl image_of(const ContentBlock& block) {
  auto image = parse_data_url(block.url);
  if (!image) {
    throw FailureReport{0,
                        {"BadRequestError", "an image must be sent inline as a base64 data URL"}};
  }
  return *std::move(image);
}

// Drops prose around an answer by keeping the first '{' to the last '}': 'Here: {"a":1}.' gives
// '{"a":1}'. Without such a pair the text comes back whole.
std::string json_object_text(std::string_view text) {
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::string(text);
  }
  return std::string(text.substr(open, close - open + 1));
}

}  // namespace vl::generate::wire
