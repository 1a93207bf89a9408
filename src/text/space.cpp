#include "text/space.hpp"

#include "text/utf8.hpp"

namespace vl::text {

bool is_space(char32_t cp) {
  switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return cp >= U'\u2000' && cp <= U'\u200A';
  }
}

namespace {

// Byte length of the white-space code point at `i`, or 0 when none starts there.
std::size_t space_at(std::string_view s, std::size_t i) {
  const Decoded d = decode(s, i);
  return d.valid && is_space(d.cp) ? d.len : 0;
}

}  // namespace

std::string_view trim_left(std::string_view s) {
  std::size_t i = 0;
  while (std::size_t len = space_at(s, i)) i += len;
  return s.substr(i);
}

std::string_view trim_right(std::string_view s) {
  // Backwards from the end. A sequence is taken only when it decodes validly and ends exactly at
  // the current end: its lead byte is no continuation byte, so reading forwards from the start
  // would have met the same sequence, and an invalid byte (never space) stops the walk.
  std::size_t end = s.size();
  while (end > 0) {
    const auto last = static_cast<unsigned char>(s[end - 1]);
    if (last < 0x80) {
      if (!is_space(last)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    for (int back = 0;
         back < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++back) {
      --start;
    }
    const Decoded d = decode(s, start);
    if (!d.valid || start + d.len != end || !is_space(d.cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  return trim_right(trim_left(s));
}

std::string collapse_space(std::string_view s) {
  const std::string_view t = trim(s);
  std::string out;
  out.reserve(t.size());
  bool in_space = false;
  for (std::size_t i = 0; i < t.size();) {
    const Decoded d = decode(t, i);
    if (d.valid && is_space(d.cp)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      out.append(t.substr(i, d.len));
      in_space = false;
    }
    i += d.len;
  }
  return out;
}

bool is_blank(std::string_view s) {
  return trim_left(s).empty();
}

std::string without_space(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode(s, i);
    if (!is_space(d.cp)) out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

namespace {

// Byte length of the line end at `i`, or 0 when none starts there.
std::size_t line_end_at(std::string_view s, std::size_t i) {
  const char c = s[i];
  if (c == '\n') return 1;
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  const Decoded d = decode(s, i);
  return d.valid && (d.cp == U'\u0085' || d.cp == U'\u2028' || d.cp == U'\u2029') ? d.len : 0;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view s, LineEnds ends) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (const std::size_t len = line_end_at(s, i)) {
      const std::size_t stop = ends == LineEnds::keep ? i + len : i;
      lines.push_back(s.substr(start, stop - start));
      i += len;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  const std::string flat = collapse_space(s);
  std::size_t start = 0;
  while (start < flat.size()) {
    const auto blank = flat.find(' ', start);
    const auto end = blank == std::string::npos ? flat.size() : blank;
    if (end > start) out.push_back(flat.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace vl::text
