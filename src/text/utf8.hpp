#pragma once
// UTF-8 kit. Every length, offset and cut that is called "cp" counts code points, never bytes.
// A byte that does not start a well-formed sequence (stray continuation, overlong form, surrogate,
// value above U+10FFFF, truncated sequence) counts as one code point, U+FFFD, of one byte; nothing
// here reads past the end of its input.
#include <cstddef>
#include <string>
#include <string_view>

namespace vl::text {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;  // bytes taken; 0 only at or past the end of the text
  bool valid = false;   // false for an invalid byte decoded as U+FFFD
};

// The code point that starts at `byte_offset`.
Decoded decode(std::string_view s, std::size_t byte_offset);

// Surrogates and values above U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);
std::string encode(char32_t cp);

bool is_valid_utf8(std::string_view s);
// Every invalid byte replaced by U+FFFD; valid text comes back unchanged.
std::string repair_utf8(std::string_view s);

std::size_t cp_len(std::string_view s);
// The first `n` code points (all of `s` when it is shorter).
std::string_view cp_cut(std::string_view s, std::size_t n);
// `count` code points from code point `start`; empty when `start` is past the end.
std::string_view cp_substr(std::string_view s, std::size_t start,
                           std::size_t count = std::string_view::npos);

// Code points wholly before `byte_offset` (an offset inside a sequence does not count that
// sequence; offsets past the end count the whole text).
std::size_t cp_offset_of_byte(std::string_view s, std::size_t byte_offset);
// Byte offset where code point `cp_offset` starts; s.size() when it is at or past the end.
std::size_t byte_offset_of_cp(std::string_view s, std::size_t cp_offset);

// Converts many byte offsets of one text in one pass when they come in ascending order
// (regex matches, marks); an earlier offset restarts the count from the beginning.
class CpOffsetCursor {
 public:
  explicit CpOffsetCursor(std::string_view s) : s_(s) {}
  std::size_t cp_offset_of_byte(std::size_t byte_offset);

 private:
  std::string_view s_;
  std::size_t byte_ = 0;
  std::size_t cp_ = 0;
};

// Canonical composition (NFC). Invalid bytes become U+FFFD first, as the normaliser needs
// well-formed input.
std::string nfc(std::string_view s);
// Unicode simple case folding: each code point maps to one code point ("ẞ" → "ß", "Σ"/"ς" → "σ",
// Kelvin sign → "k"), so code-point lengths and offsets stay the same. Invalid bytes are kept.
std::string to_lower(std::string_view s);

}  // namespace vl::text
