#pragma once
// The skeleton of a post body: the blog editor's components turned into marked text, where
// headings, photos, maps, links, videos and dividers stand as marker lines; photo counts, marker
// removal, and the measures of how an owner builds posts (headings, closing heading, maps).
// Pure text: no browser, no database.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/enum_text.hpp"

namespace vl::style {

enum class ComponentKind { heading, photo, map, link, video, divider, text };

}  // namespace vl::style

VL_ENUM_TEXT(vl::style::ComponentKind, {vl::style::ComponentKind::heading, "heading"},
             {vl::style::ComponentKind::photo, "photo"}, {vl::style::ComponentKind::map, "map"},
             {vl::style::ComponentKind::link, "link"}, {vl::style::ComponentKind::video, "video"},
             {vl::style::ComponentKind::divider, "divider"},
             {vl::style::ComponentKind::text, "text"});

namespace vl::style::outline {

inline constexpr std::string_view kHeadingMarker = "## ";
inline constexpr std::string_view kPhotoMarker = "[사진]";
inline constexpr std::string_view kMapMarker = "[지도]";
inline constexpr std::string_view kLinkMarker = "[링크]";
inline constexpr std::string_view kVideoMarker = "[동영상]";
inline constexpr std::string_view kDividerMarker = "---";
inline constexpr std::string_view kClipMarker = "(… 중략 …)";

inline constexpr std::size_t kMaxHeadingChars = 24;
inline constexpr std::size_t kMaxHeadingSamples = 8;
inline constexpr std::size_t kRecentPosts = 8;
inline constexpr std::size_t kMinPostsWithHeadings = 2;
inline constexpr double kClosingShare = 0.4;
inline constexpr double kClosingTail = 0.35;

// One editor component as the page reader gives it.
struct Component {
  std::string classes;  // the element's class list, space-separated
  std::string text;
  std::string caption;
};

// Class name → kind name, in the selector pack's order. A kind name this engine does not know
// still claims the component (which then adds nothing).
using Kinds = std::vector<std::pair<std::string, std::string>>;

struct Outline {
  int headings_per_post = 0;
  std::vector<std::string> heading_samples;
  std::string closing_heading;
  int map_share = -1;  // percent of recent structured posts with a map; -1 unknown
  friend bool operator==(const Outline&, const Outline&) = default;
};

std::string render(const std::vector<Component>& components, const Kinds& kinds);

// A trimmed line that is one of the markers.
bool is_marker_line(std::string_view line);

// None when the body has no marker line: it was read as plain text and the count is unknown.
std::optional<int> photo_count(std::string_view body);

// The body without its marker lines.
std::string plain(std::string_view body);

std::vector<std::string> headings_of(std::string_view body);

// The heading that closes this one post, or empty.
std::string closing_heading_of(std::string_view body);

// Bodies newest first.
Outline measure(const std::vector<std::string>& bodies);

}  // namespace vl::style::outline
