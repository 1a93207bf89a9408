#pragma once
// The form of a written post, enforced by code with the numbers measured on the owner's own blog:
// line folding and paragraph breath, the number of section headings, the closing assessment's
// heading, and the place information block at the top.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::generate::form {

// ---- Line shape --------------------------------------------------------------------------

// One line cut at spaces into pieces of even length, none longer than `limit` characters unless
// a single word is; a `limit` below 1 keeps the line whole.
std::vector<std::string> fold(std::string_view line, int limit);
// Every line (trimmed) folded; a `limit` below 1 returns the text unchanged.
std::string wrap_lines(std::string_view text, int limit);
// Paragraphs of at most `every` of the model's lines (a sentence folded into more stands alone),
// lines folded at `limit` (below 1: not folded); the model's own paragraph breaks are kept.
std::string readable(std::string_view text, int limit, int every);
std::string breathe(std::string_view text, int every);

// ---- Headings -----------------------------------------------------------------------------

inline constexpr int kNoHeadings = -1;

struct HeadingSkeleton {
  int headings_per_post = 0;  // 0 or less: none measured
  int map_share = -1;         // -1: no post was read with its structure
  std::string closing_heading;
  std::vector<std::string> heading_samples;
};

struct SectionPhoto {
  std::string file;
  std::string category;  // empty when the photo has none
  std::string group;     // shots of one thing, as the vision model named them; empty for none
  friend bool operator==(const SectionPhoto&, const SectionPhoto&) = default;
};

struct Section {
  std::string heading;
  std::string price;
  std::vector<SectionPhoto> photos;  // the section's own photos
  std::vector<std::string> texts;
  std::vector<SectionPhoto> head;  // seated before the heading
  std::vector<SectionPhoto> tail;  // seated after the texts
  friend bool operator==(const Section&, const Section&) = default;
};

bool heading_free(const std::optional<HeadingSkeleton>& skeleton);
// kNoHeadings for a blog without headings; 0 means no limit.
int budget(int headings_per_post, std::string_view closing_heading, bool none);
// Headings kept to `allowed`, preferring scene changes; only for posts whose owner fixed no
// headings (the caller decides that).
std::vector<Section> limit(std::vector<Section> sections, int allowed);

struct Verdict {
  std::string heading;  // empty: no heading
  std::string text;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
Verdict verdict(std::string_view text, std::string_view closing_heading);

// ---- Info block -----------------------------------------------------------------------------

inline constexpr int kMinAgreeing = 2;

enum class LabelKind { location, address, hours, phone };

struct FrameLabel {
  std::string mark;
  std::string label;
  friend bool operator==(const FrameLabel&, const FrameLabel&) = default;
};

struct Frame {
  std::string title_mark;
  bool quoted_name = false;
  std::vector<FrameLabel> labels;
  friend bool operator==(const Frame&, const Frame&) = default;
};

struct OpeningHours {
  std::string day;
  std::string hours;
};

// The collected facts the block is filled from.
struct InfoFacts {
  std::string place_name;
  std::string category;
  std::string address;
  std::string phone;
  std::string directions;
  std::vector<OpeningHours> business_hours;
};

std::optional<LabelKind> kind_of(std::string_view label);
std::optional<Frame> read_frame(std::string_view body);
std::optional<Frame> learn(const std::vector<std::string>& bodies);
std::string area_of(std::string_view keyword, std::string_view place_name);
// Empty without a place name.
std::string fill(const Frame& frame, const InfoFacts& snapshot, std::string_view keyword);

}  // namespace vl::generate::form
