#pragma once
// The pieces of the writing prompt that carry the owner's learnt style: their voice, the shape of
// their lines, the skeleton of their posts, and the few of their own posts nearest to this one.
// Each piece has a fixed marker for what was never learnt, so the model never fills a gap with a
// style of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/folders.hpp"
#include "style/profile.hpp"

namespace vl::generate::writer {

inline constexpr std::size_t kExamplesInPrompt = 3;
inline constexpr std::size_t kMenuTerms = 6;

// The voice the owner writes in, with what the blog is about.
std::string style_notes(const std::optional<style::StyleProfile>& style,
                        std::string_view blog_topic);
// The line shape; `chosen_chars` > 0 when the owner chose a length other than the learnt one.
std::string layout_notes(const std::optional<style::StyleProfile>& style, int chosen_chars);
// The headings and flow of the owner's posts; the headings the owner fixed for this post stand
// even on a blog that writes none.
std::string outline_notes(const std::optional<style::StyleProfile>& style,
                          const std::vector<std::string>& owner_headings);
// What the examples are picked by; without a place only the keyword and its words.
std::vector<std::string> example_terms(const std::optional<contract::PlaceSnapshot>& place,
                                       std::string_view keyword);
// Up to kExamplesInPrompt of the owner's posts nearest to the terms; "(예시 없음)" without any.
std::string style_examples(const std::vector<style::StyleSample>& samples,
                           const std::vector<std::string>& terms);

}  // namespace vl::generate::writer
