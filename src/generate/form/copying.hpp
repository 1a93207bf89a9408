#pragma once
// Passages of a post that repeat a source for a long stretch, white space ignored. Short equal
// pieces (a standard's name, a number, a term) are never copies; a run of 40 equal characters is.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vl::generate::form {

inline constexpr std::size_t kCopyRun = 40;

struct CopiedPassage {
  std::string text;       // the post's own text from the first to the last copied character
  std::size_t start = 0;  // code points into the body
  std::size_t end = 0;    // one past the last
  friend bool operator==(const CopiedPassage&, const CopiedPassage&) = default;
};

// Every `run` consecutive characters of a source (white space removed) is a window; each place
// of the body (white space removed) where a window starts makes a match, and matches that
// overlap or touch make one passage. `run` 0 finds nothing.
std::vector<CopiedPassage> copied_passages(std::string_view body,
                                           const std::vector<std::string>& sources,
                                           std::size_t run = kCopyRun);
// The passages' texts.
std::vector<std::string> copied(std::string_view body, const std::vector<std::string>& sources,
                                std::size_t run = kCopyRun);

}  // namespace vl::generate::form
