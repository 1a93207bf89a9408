#pragma once
// How often one text stands in another.
#include <cstddef>
#include <string_view>

namespace vl::text {

// Non-overlapping occurrences, read left to right, byte for byte; 0 for an empty needle.
inline std::size_t count_occurrences(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace vl::text
