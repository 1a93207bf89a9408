// Path text conversions: one implementation for every platform, so that the Windows conversion is
// compiled and tested here too.
#include "platform/system.hpp"

#include <algorithm>

namespace vl::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `i`, moving `i` past it; a byte that does not start a well-formed sequence is
// taken alone and read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // `i` must be below s.size(); both the read here and the length check further down depend on it.
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t len = 0;
  char32_t cp = 0, smallest = 0;
  // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    // `smallest` is the lowest value that needs this length: E0 80 80 decodes to 0, below 0x800,
    // and is refused as overlong.
    len = 3, cp = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, smallest = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // Only the lead is skipped, so the bytes after it are judged again: E2 82 at the end of the text
  // gives two U+FFFD.
  if (s.size() - i < len) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // The offending byte may start a character of its own: E2 41 42 gives U+FFFD, then "A" and
    // "B".
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Takes a code point up to 0x10FFFF that is not a surrogate; 0x20AC is written as E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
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

}  // namespace

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  // No byte yields more than one UTF-16 unit (four bytes make two units, a bad byte one), so this
  // is always enough.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t cp = next_code_point(utf8, i);
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give D83D and its lower
      // ten DE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
  std::string out;
  // One unit needs at most three bytes, and a surrogate pair four for its two units.
  out.reserve(utf16.size() * 3);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // The inverse of the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // Steps over the low half; the loop's own increment steps over the high one.
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
#ifdef _WIN32
  const std::u16string wide = utf8_to_utf16(utf8);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(std::string(utf8));
#endif
}

std::string path_to_utf8(const std::filesystem::path& p) {
#ifdef _WIN32
  const std::wstring& wide = p.native();
  return utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
#else
  return p.native();
#endif
}

std::vector<std::string> file_stems(const std::filesystem::path& folder,
                                    std::string_view extension) {
  std::vector<std::string> out;
  std::error_code ec;
  // When the folder cannot be opened, the iterator starts out equal to the end and the list stays
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == extension) {
      // stem drops only the last ending, so "a.b.md" is listed as "a.b".
      out.push_back(path_to_utf8(entry.path().stem()));
    }
  }
  // Directory iteration has no defined order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vl::platform
