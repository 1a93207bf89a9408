#pragma once
// Pieces of text with a separator between each two.
#include <string>
#include <string_view>

namespace vl::text {

template <class Range>
std::string join(const Range& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += sep;
    first = false;
    out += part;
  }
  return out;
}

}  // namespace vl::text
