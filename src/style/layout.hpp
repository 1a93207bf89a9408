#pragma once
// The line shape of an owner's posts, counted by code so that the same posts always give the same
// numbers: line lengths and their spread, short and tiny lines, the blank-line rhythm, post
// length; and what the writer derives from them (wrap width, blank-line interval, the shape text
// of its prompt). Pure text: no browser, no database.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::style::layout {

inline constexpr std::size_t kMinLineChars = 2;
inline constexpr std::size_t kShortLineChars = 30;
inline constexpr std::size_t kTinyLineChars = 8;
inline constexpr std::size_t kMaxLineSamples = 6;
inline constexpr int kDefaultLinesPerBlock = 2;
inline constexpr int kMaxLinesPerBlock = 4;
inline constexpr int kDefaultWrapAt = 26;
inline constexpr int kMinWrapAt = 18;
inline constexpr int kMaxWrapAt = 32;
inline constexpr int kNoWrap = 0;
inline constexpr int kTextLedCharsPerPhoto = 150;
inline constexpr int kRareLongRatio = 95;

// Line measures; all zero or empty means not measured.
struct LayoutProfile {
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
  int photos_per_post = 0;  // set by the style analysis, not measured here

  bool measured() const;
  int chars_per_photo() const;
  bool text_led() const;
  // After how many lines a blank line goes.
  int breath() const;
  // The blog writes a sentence on one line and lets the screen wrap it.
  bool long_lines() const;
  // Where the writer breaks a line; kNoWrap when it does not.
  int wrap_at() const;
  // One tiny line about every this many lines; 0 when the blog has none.
  int tiny_every() const;
  // The shape text of the writing prompt. `chosen_chars` > 0: the owner chose this length.
  std::string as_prompt(int chosen_chars = 0) const;

  friend bool operator==(const LayoutProfile&, const LayoutProfile&) = default;
};

// Any line but a divider or a line made only of hashtags: neither is part of the sentence rhythm.
bool is_text_line(std::string_view line);
// A line made only of "#" words separated by white space.
bool is_hashtag_line(std::string_view line);

// Nearest-rank percentile of sorted values: the element at round(n × p / 100) − 1, held inside
// the list; 0 for an empty list.
int percentile(const std::vector<int>& sorted, int p);

// The lines of a plain body that the measures count.
int line_count(std::string_view body);

// A plain body (markers removed) to measure, with the counts of the whole post when the text may be
// less than all of it (a body clipped for learning): they stand for the post's length and lines.
struct Body {
  std::string text;
  std::optional<int> chars;  // without any white space
  std::optional<int> lines;  // as `line_count` counts them
};

// Newest first.
LayoutProfile measure_posts(const std::vector<Body>& bodies);
LayoutProfile measure(const std::vector<std::string>& bodies);

}  // namespace vl::style::layout
