/*
 * Holds the helpers the provider wires share: tolerant JSON access, the mapping of HTTP statuses
 * and error texts to failures, and the checks on images and vectors. The JSON readers answer an
 * absent or mistyped member with an empty value, so the wires can walk unexpected answers without
 * exceptions. Failures are built here as values, which the callers throw or return; image_of is
 * the one that throws by itself.
 */
#include "llm/wire.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "core/ascii.hpp"
#include "text/regex.hpp"
#include "text/utf8.hpp"

namespace vl::llm::wire {

// Writes compact JSON. The replace handler turns invalid UTF-8 into U+FFFD, where the default
// would throw on a stray byte in a user's text.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Does not throw on bad input but returns a discarded value, so callers have to test is_discarded.
json parse(std::string_view text) {
  return json::parse(text, nullptr, false);
}

// The pointer leads into j and is good only while j lives unchanged. A member whose value is null
// still gives a pointer.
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
  if (m->is_number_float()) {
    const double d = m->get<double>();
    // Below 2^53, about 9.007e15, a double holds whole numbers exactly and the cast is defined.
    // 12.0 gives 12, and a fraction is cut off; NaN fails both comparisons.
    if (d >= 0 && d < 9.0e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

float float_of(const json& j) {
  if (!j.is_number()) return 0.0f;
  const double d = j.get<double>();
  // Casting a double beyond float's range is undefined, so a value like 1e300 becomes 0.
  return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max()
             ? static_cast<float>(d)
             : 0.0f;
}

namespace {

constexpr std::pair<int, ProviderFailure> kStatusFailures[] = {
    {400, ProviderFailure::bad_request},       {401, ProviderFailure::authentication},
    {403, ProviderFailure::permission_denied}, {404, ProviderFailure::not_found},
    {408, ProviderFailure::timeout},           {429, ProviderFailure::rate_limit},
    {500, ProviderFailure::server_error},      {502, ProviderFailure::unavailable},
    {503, ProviderFailure::unavailable},       {504, ProviderFailure::unavailable},
    {529, ProviderFailure::unavailable},
};

// A hint the provider wrote that does not read as a plain number (a figure beyond double) is no
// hint at all.
std::optional<double> seconds_of(std::string_view digits) {
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

ProviderFailure failure_for_status(int status) {
  for (const auto& [code, kind] : kStatusFailures) {
    if (code == status) return kind;
  }
  return ProviderFailure::api_error;
}

FailureFacts facts_of(ProviderFailure kind, std::string_view text) {
  FailureFacts facts;
  // Providers name overload in the message of answers whose status says something else.
  const std::string lowered = " " + ascii_lower(text);
  // The space before 503 keeps "1503" from matching; the space put in front of the text lets a
  // leading "503" match.
  for (std::string_view word : {"high demand", "overloaded", "unavailable", " 503"}) {
    if (lowered.find(word) != std::string::npos) facts.overloaded = true;
  }
  static const text::Regex credits("insufficient_quota|credit balance is too low",
                                   {.case_insensitive = true});
  static const text::Regex daily(R"(per[_ ]?day|perday|daily|\bRPD\b)", {.case_insensitive = true});
  // Up to four non-word characters may stand between name and number, just enough for
  // "retryDelay": "14s" with its quote, colon, space and quote; the result is 14 seconds.
  static const text::Regex hint(R"(retry_?delay\W{0,4}([0-9]+(?:\.[0-9]+)?)s)",
                                {.case_insensitive = true});
  // Spent credits win over a daily limit and count for any kind of failure; daily wording counts
  // only for a rate limit.
  if (credits.search(text)) {
    facts.quota = Quota::credits;
  } else if (kind == ProviderFailure::rate_limit && daily.search(text)) {
    facts.quota = Quota::daily;
  }
  if (const auto m = hint.find(text)) facts.retry_after_seconds = seconds_of(m->text(1));
  return facts;
}

std::string body_excerpt(std::string_view body, std::size_t limit) {
  std::string text = text::repair_utf8(body);
  const std::string_view cut = text::cp_cut(text, limit);
  std::string out(cut);
  if (cut.size() < text.size()) out += "…";
  return out;
}

Failure malformed(std::string_view what, std::string_view body) {
  return {ProviderFailure::api_error, std::string(what) + ": " + body_excerpt(body, 120)};
}

Failure refused(std::string text) {
  return {ProviderFailure::bad_request, std::move(text)};
}

// An empty array is refused, so a vector without values does not pass as an embedding.
bool numeric_vector(const json& j) {
  if (!j.is_array() || j.empty()) return false;
  return std::all_of(j.begin(), j.end(), [](const json& x) { return x.is_number(); });
}

// "data:image/png;base64,AAAA" gives mime "image/png" and data "AAAA". Further parameters before
// the marker are refused, because ';' is not among the allowed characters. The data is neither
// decoded nor checked beyond being non-empty.
std::optional<DataUrl> parse_data_url(std::string_view url) {
  constexpr std::string_view scheme = "data:";
  constexpr std::string_view marker = ";base64,";
  if (!url.starts_with(scheme)) return std::nullopt;
  const auto at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view mime = url.substr(scheme.size(), at - scheme.size());
  if (!mime.starts_with("image/") || mime.size() > 64) return std::nullopt;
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
    throw FailureReport{
        0, {ProviderFailure::bad_request, "an image must be sent inline as a base64 data URL"}};
  }
  return *std::move(image);
}

// Takes the first '{' to the last '}' without parsing: 'Sure: {"a":1} done' gives '{"a":1}'.
// Without such a pair the text comes back whole.
std::string json_object_text(std::string_view text) {
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::string(text);
  }
  return std::string(text.substr(open, close - open + 1));
}

}  // namespace vl::llm::wire
