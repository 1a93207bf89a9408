#pragma once
// ASCII-only case folding for protocol and configuration words (header names, schemes, model ids,
// level names): bytes outside A-Z, multi-byte UTF-8 included, stay as they are. Owner text is
// folded with text::to_lower instead.
#include <string>
#include <string_view>

namespace vl {

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vl
