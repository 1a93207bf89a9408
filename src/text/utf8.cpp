#include "text/utf8.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace vl::text {

Decoded decode(std::string_view s, std::size_t byte_offset) {
  if (byte_offset >= s.size()) return {0, 0, false};
  constexpr Decoded bad{kReplacementChar, 1, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + byte_offset;
  const std::size_t avail = s.size() - byte_offset;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t extra = 0;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
  } else {
    return bad;
  }
  if (avail <= extra) return bad;

  // The second byte's narrower ranges shut out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (p[1] < lo || p[1] > hi) return bad;
  cp = (cp << 6) | (p[1] & 0x3F);
  for (std::size_t k = 2; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  return {cp, extra + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encode(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

namespace {

bool is_ascii(unsigned char c) {
  return c < 0x80;
}

// Byte length of the code point at `i`, with the ASCII case kept out of the full decoder.
std::size_t step(std::string_view s, std::size_t i) {
  return is_ascii(static_cast<unsigned char>(s[i])) ? 1 : decode(s, i).len;
}

bool all_ascii(std::string_view s) {
  for (char c : s) {
    if (!is_ascii(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (is_ascii(static_cast<unsigned char>(s[i]))) {
      ++i;
      continue;
    }
    const Decoded d = decode(s, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.len));
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += d.len;
  }
  return out;
}

std::size_t cp_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += step(s, i)) ++n;
  return n;
}

std::size_t byte_offset_of_cp(std::string_view s, std::size_t cp_offset) {
  std::size_t i = 0;
  for (; cp_offset > 0 && i < s.size(); --cp_offset) i += step(s, i);
  return i;
}

std::string_view cp_cut(std::string_view s, std::size_t n) {
  return s.substr(0, byte_offset_of_cp(s, n));
}

std::string_view cp_substr(std::string_view s, std::size_t start, std::size_t count) {
  return cp_cut(s.substr(byte_offset_of_cp(s, start)), count);
}

std::size_t CpOffsetCursor::cp_offset_of_byte(std::size_t byte_offset) {
  if (byte_offset < byte_) {
    byte_ = 0;
    cp_ = 0;
  }
  while (byte_ < s_.size()) {
    const std::size_t len = step(s_, byte_);
    if (byte_ + len > byte_offset) break;
    byte_ += len;
    ++cp_;
  }
  return cp_;
}

std::size_t cp_offset_of_byte(std::string_view s, std::size_t byte_offset) {
  return CpOffsetCursor(s).cp_offset_of_byte(byte_offset);
}

std::string nfc(std::string_view s) {
  if (all_ascii(s)) return std::string(s);
  const std::string repaired = repair_utf8(s);
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(repaired.data()),
                   static_cast<utf8proc_ssize_t>(repaired.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  std::unique_ptr<utf8proc_uint8_t, void (*)(void*)> owned(out, std::free);
  // Input is well formed here, so the only failure left is memory.
  if (n < 0) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<std::size_t>(n));
}

namespace {

char32_t simple_fold(char32_t cp) {
  utf8proc_int32_t buf[4];
  int boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), buf, 4,
                                                     UTF8PROC_CASEFOLD, &boundclass);
  if (n == 1) return static_cast<char32_t>(buf[0]);
  // utf8proc holds only the full folding; where that expands ("ẞ" → "ss"), the simple lower
  // case mapping is the one-code-point form.
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

}  // namespace

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (is_ascii(b)) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b);
      ++i;
      continue;
    }
    const Decoded d = decode(s, i);
    if (d.valid) {
      append_utf8(out, simple_fold(d.cp));
    } else {
      out += s[i];
    }
    i += d.len;
  }
  return out;
}

}  // namespace vl::text
