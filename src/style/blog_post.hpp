#pragma once
// One post of the owner's blog as the blog crawl reads it; what style learning and the blog
// checkup consume.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.hpp"

namespace vl::style {

inline constexpr std::size_t kMinBodyChars = 200;   // plain text from which a post teaches style
inline constexpr std::size_t kHeadChars = 300;      // length of `head`
inline constexpr std::size_t kMaxBodyChars = 4000;  // longer bodies are clipped for learning
inline constexpr std::size_t kTailChars = 1500;     // the end kept when clipping
inline constexpr std::size_t kMaxTags = 20;

struct BlogPost {
  std::string log_no;  // the post number, six or more digits
  std::string title;   // empty when not found
  // Marked skeleton text or plain text; clipped for learning.
  std::string body;
  std::vector<std::string> tags;  // up to kMaxTags, white space collapsed
  std::string url;                // the address that was opened
  // Photos in the whole body; none when it was read as plain text.
  std::optional<int> photos;
  std::optional<std::string> published_at;  // ISO-8601, when the date text could be read
  std::optional<std::string> category;      // none when the selector pack has no such selector
  std::optional<int> chars;                 // plain text without any white space, whole body
  std::optional<int> lines;                 // text lines of the plain text, whole body
  std::string head;                         // first kHeadChars of the plain text, whole body
};

// Blog ids name the same blog however they are cased: addresses typed by the owner, links on the
// list page and stored profiles disagree on case.
inline bool same_blog_id(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

}  // namespace vl::style
