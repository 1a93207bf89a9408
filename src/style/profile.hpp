#pragma once
// The learnt style profile: how this owner writes, in the model's words; the measured shape of
// their posts; and excerpts of the posts it was learnt from. The same model is the wire form and
// the keys of the profile file.
#include <string>
#include <vector>

#include "contracts/model.hpp"
#include "style/layout.hpp"
#include "style/outline.hpp"

namespace vl::style {

inline constexpr int kMinPostsForProfile = 3;
inline constexpr std::size_t kMaxPostsToLearn = 30;
inline constexpr int kProfileFormat = 2;
inline constexpr std::size_t kSampleChars = 1100;
inline constexpr std::size_t kSampleTags = 10;
// The most items the model's lists are kept to.
inline constexpr std::size_t kMaxEndings = 12;
inline constexpr std::size_t kMaxSignaturePhrases = 12;
inline constexpr std::size_t kMaxEmojis = 20;
inline constexpr std::size_t kMaxStructure = 8;
inline constexpr std::size_t kMaxTopics = 4;
inline constexpr std::size_t kMaxHashtagExamples = 10;

inline constexpr std::string_view kStanceOwner = "owner";
inline constexpr std::string_view kStanceVisitor = "visitor";

// One learnt post, kept only as far as it shows how the owner writes.
struct StyleSample {
  std::string title;
  std::string excerpt;  // the first kSampleChars of the body
  std::vector<std::string> tags;
  std::string url;
  std::string ending;  // the post's closing part when the excerpt does not reach it
  VL_CONTRACT(StyleSample);
  friend bool operator==(const StyleSample&, const StyleSample&) = default;
};

// Measured shape; 0 (and -1 for map_share) means not measured.
struct StyleLayout {
  int lines_per_post = 0;
  int avg_line_chars = 0;
  int short_line_ratio = 0;
  int body_chars = 0;
  int p10_line_chars = 0;
  int p90_line_chars = 0;
  int tiny_line_ratio = 0;
  std::vector<std::string> tiny_line_samples;
  std::vector<std::string> long_line_samples;
  int lines_per_block = 0;
  int headings_per_post = 0;
  std::vector<std::string> heading_samples;
  std::string closing_heading;
  int map_share = -1;
  int photos_per_post = 0;
  VL_CONTRACT(StyleLayout);
  friend bool operator==(const StyleLayout&, const StyleLayout&) = default;
};

struct StyleProfile {
  std::string blog_id;
  std::string blog_url;
  int post_count = 0;
  std::string speech_level;
  std::string sentence_note;
  std::vector<std::string> endings;
  std::vector<std::string> signature_phrases;
  std::string emoji_usage;
  std::vector<std::string> emojis;
  std::vector<std::string> structure;
  std::string caption_style;
  std::vector<std::string> topics;
  std::string stance;  // kStanceOwner, kStanceVisitor or empty (not learnt)
  std::string hashtag_pattern;
  std::vector<std::string> hashtag_examples;
  StyleLayout layout;
  std::vector<StyleSample> samples;
  std::string analyzed_at;  // stored timestamp
  std::string model;
  double cost_usd = 0.0;
  int format = 1;  // a file without it predates the format number
  VL_CONTRACT(StyleProfile);
  friend bool operator==(const StyleProfile&, const StyleProfile&) = default;

  // Only a usable profile is put into prompts.
  bool usable() const;
};

StyleLayout layout_of(const layout::LayoutProfile& lines, const outline::Outline& skeleton);
// The line measures of a stored layout, as the writer uses them.
layout::LayoutProfile line_shape_of(const StyleLayout& layout);

}  // namespace vl::style
