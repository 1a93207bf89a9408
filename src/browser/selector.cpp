/*
 * Breaks selector text into typed steps in two passes. The text is first cut at each top-level
 * ">>", then every piece is trimmed and sorted by its prefix into text, nth or css, with css as
 * the fallback. The pieces are views into the caller's string, while the finished steps own their
 * values. One bad piece throws ElementError quoting the whole selector, so callers never get a
 * partial list.
 */
#include "browser/selector.hpp"

#include <charconv>

#include "browser/errors.hpp"

namespace vl::browser {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits at ">>" outside quotes, brackets and parentheses.
std::vector<std::string_view> split_steps(std::string_view s) {
  std::vector<std::string_view> out;
  char quote = 0;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == '\\') {
        // The escaped character is skipped, so \" does not end the quoted part.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '(') {
      ++depth;
    } else if ((c == ']' || c == ')') && depth > 0) {
      --depth;
    } else if (c == '>' && depth == 0 && i + 1 < s.size() && s[i + 1] == '>') {
      out.push_back(s.substr(start, i - start));
      start = i + 2;
      // Steps over the second '>' so that ">>>" is not matched twice with overlapping ends.
      ++i;
    }
  }
  // The rest is pushed even when empty, so "" and "a >>" both yield an empty piece that
  // parse_selector rejects.
  out.push_back(s.substr(start));
  return out;
}

// Expects the quotes still in place and drops them: "a\"b" with its quotes becomes a"b.
std::string unquote(std::string_view s) {
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && i + 2 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::vector<SelectorStep> parse_selector(std::string_view selector) {
  std::vector<SelectorStep> steps;
  for (std::string_view raw : split_steps(selector)) {
    const std::string_view part = trim(raw);
    if (part.empty()) throw ElementError("Invalid selector: '" + std::string(selector) + "'");
    SelectorStep step;
    if (part.starts_with("text=")) {
      const std::string_view v = trim(part.substr(5));
      step.kind = SelectorStep::Kind::text;
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        step.value = unquote(v);
        step.exact = true;
      } else {
        step.value = std::string(v);
      }
      if (step.value.empty()) {
        throw ElementError("Invalid selector: '" + std::string(selector) + "'");
      }
    } else if (part.starts_with("nth=")) {
      const std::string_view v = trim(part.substr(4));
      step.kind = SelectorStep::Kind::nth;
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), step.index);
      // The whole text must be an int: "-1" passes, while "", "2x" and an overflowing number
      // throw.
      if (ec != std::errc() || ptr != v.data() + v.size()) {
        throw ElementError("Invalid selector: '" + std::string(selector) + "'");
      }
    } else {
      step.kind = SelectorStep::Kind::css;
      step.value = std::string(part.starts_with("css=") ? trim(part.substr(4)) : part);
      if (step.value.empty()) {
        throw ElementError("Invalid selector: '" + std::string(selector) + "'");
      }
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace vl::browser
