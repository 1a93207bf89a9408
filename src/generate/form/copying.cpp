#include "generate/form/copying.hpp"

#include <unordered_set>

#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

// A text with its white space taken out, and where each remaining code point starts (in the
// stripped text and in the original), so that a match found without spaces can be quoted as
// written.
struct Stripped {
  std::string text;
  std::vector<std::size_t> at;      // byte offset in `text` of each code point, then text.size()
  std::vector<std::size_t> origin;  // code point index in the original of each code point
  std::vector<std::size_t> origin_byte;  // byte offset in the original, then original size
};

Stripped strip_space(std::string_view s) {
  Stripped out;
  out.text.reserve(s.size());
  std::size_t i = 0;
  std::size_t cp = 0;
  while (i < s.size()) {
    const auto d = text::decode(s, i);
    if (d.len == 0) break;
    if (!text::is_space(d.cp)) {
      out.at.push_back(out.text.size());
      out.origin.push_back(cp);
      out.origin_byte.push_back(i);
      out.text.append(s.substr(i, d.len));
    }
    i += d.len;
    ++cp;
  }
  out.at.push_back(out.text.size());
  out.origin_byte.push_back(s.size());
  return out;
}

std::string_view window_at(const Stripped& s, std::size_t cp, std::size_t run) {
  return std::string_view(s.text).substr(s.at[cp], s.at[cp + run] - s.at[cp]);
}

}  // namespace

std::vector<CopiedPassage> copied_passages(std::string_view body,
                                           const std::vector<std::string>& sources,
                                           std::size_t run) {
  std::vector<CopiedPassage> out;
  if (run == 0) return out;
  std::vector<Stripped> stripped;
  stripped.reserve(sources.size());
  std::size_t windows_total = 0;
  for (const auto& src : sources) {
    stripped.push_back(strip_space(src));
    const auto n = stripped.back().origin.size();
    if (n >= run) windows_total += n - run + 1;
  }
  std::unordered_set<std::string_view> windows;
  windows.reserve(windows_total);
  for (const auto& s : stripped) {
    const auto n = s.origin.size();
    for (std::size_t i = 0; i + run <= n; ++i) windows.insert(window_at(s, i, run));
  }
  if (windows.empty()) return out;

  const auto post = strip_space(body);
  const auto n = post.origin.size();
  // Spans in code points of the stripped post, end exclusive.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i + run <= n; ++i) {
    if (!windows.contains(window_at(post, i, run))) continue;
    if (!spans.empty() && i <= spans.back().second) {
      spans.back().second = i + run;
    } else {
      spans.emplace_back(i, i + run);
    }
  }
  for (const auto& [first, last_end] : spans) {
    CopiedPassage p;
    const auto from = post.origin_byte[first];
    // The last copied character ends where its own bytes end, not where the next kept one starts.
    const auto last = last_end - 1;
    const auto last_len = post.at[last + 1] - post.at[last];
    const auto to = post.origin_byte[last] + last_len;
    p.text = std::string(body.substr(from, to - from));
    p.start = post.origin[first];
    p.end = post.origin[last] + 1;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> copied(std::string_view body, const std::vector<std::string>& sources,
                                std::size_t run) {
  std::vector<std::string> out;
  for (auto& p : copied_passages(body, sources, run)) out.push_back(std::move(p.text));
  return out;
}

}  // namespace vl::generate::form
