#include "contracts/base.hpp"

#include <charconv>
#include <cmath>

#include "core/config.hpp"
#include "text/join.hpp"
#include "text/utf8.hpp"

namespace vl::contract {

std::string dump_body(const Json& j) {
  // Text that is not UTF-8 is replaced rather than failing a response already made.
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      upper = !out.empty();
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    out.push_back(c);
  }
  return out;
}

ValidationError::ValidationError(std::vector<std::string> f)
    : std::runtime_error("request does not match its contract: " + text::join(f, ", ")),
      fields(std::move(f)) {}

void Errors::add(const std::vector<std::string>& path, std::string_view leaf) {
  failed_ = true;
  std::string dotted;
  for (const auto& p : path) {
    if (!dotted.empty()) dotted += '.';
    dotted += p;
  }
  if (!leaf.empty()) {
    if (!dotted.empty()) dotted += '.';
    dotted += leaf;
  }
  if (dotted.empty()) return;  // nothing nameable (the body itself)
  if (!named_.insert(dotted).second) return;
  fields_.push_back(std::move(dotted));
}

std::size_t code_points(std::string_view s) {
  return text::cp_len(s);
}

namespace detail {

void check_string_limits(const std::string& s, const Limits& l, const Path& path, Errors& errors) {
  if (!l.min_len && !l.max_len) return;
  const std::size_t n = code_points(s);
  if ((l.min_len && n < *l.min_len) || (l.max_len && n > *l.max_len)) errors.add(path.parts);
}

void check_number_limits(double v, const Limits& l, const Path& path, Errors& errors) {
  if ((l.minimum && v < *l.minimum) || (l.maximum && v > *l.maximum)) errors.add(path.parts);
}

void add_limits_to_schema(Json& s, const Limits& l, bool is_string, bool is_array, bool is_number) {
  if (is_string) {
    if (l.min_len) s["minLength"] = *l.min_len;
    if (l.max_len) s["maxLength"] = *l.max_len;
  }
  if (is_array) {
    if (l.min_items) s["minItems"] = *l.min_items;
    if (l.max_items) s["maxItems"] = *l.max_items;
  }
  if (is_number) {
    if (l.minimum) s["minimum"] = *l.minimum;
    if (l.maximum) s["maximum"] = *l.maximum;
  }
}

std::optional<Json> bool_from_text(std::string_view t) {
  bool b = false;
  if (!parse_bool(t, b)) return std::nullopt;
  return Json(b);
}

std::optional<Json> int_from_text(std::string_view t) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return Json(v);
}

std::optional<Json> number_from_text(std::string_view t) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return Json(v);
}

}  // namespace detail
}  // namespace vl::contract
