/*
 * Turns editor components into one marked text and reads that text back line by line. The markers
 * from the header tie both halves together: the readers must recognise what render writes, so a
 * marker changed on one side only would leak into plain text or drop out of the counts. measure
 * runs the readers over finished bodies, newest first, and sums them up. Nothing is kept between
 * calls except regexes built once, on first use.
 */
#include "style/outline.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "text/join.hpp"
#include "text/number.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::style::outline {
namespace {

constexpr std::string_view kZeroWidthSpace = "\u200B";

std::string replace_zero_width(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.substr(i, kZeroWidthSpace.size()) == kZeroWidthSpace) {
      out += ' ';
      i += kZeroWidthSpace.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string_view strip_blanks(std::string_view s, std::string_view blanks) {
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// Each line stripped of spaces and tabs, the whole of spaces, tabs and line feeds. Zero-width
// spaces stay: the editor leaves one in every empty paragraph, and the blank-line rhythm reads
// them.
std::string component_text(std::string_view raw) {
  std::vector<std::string_view> lines;
  for (const auto line : text::split_lines(raw)) lines.push_back(strip_blanks(line, " \t"));
  return std::string(strip_blanks(text::join(lines, "\n"), " \t\n"));
}

// Zero-width spaces turn into spaces before the collapse, so a caption holding nothing else comes
// out empty and render can treat its photo as captionless.
std::string flattened(std::string_view raw) {
  return text::collapse_space(replace_zero_width(component_text(raw)));
}

// Compares whole words, not substrings: "photo" is not found in "photo-group wide". Collapsing
// first leaves a single space as the only separator to look for.
bool has_class(std::string_view classes, std::string_view name) {
  const auto words = text::collapse_space(classes);
  std::string_view rest = words;
  while (!rest.empty()) {
    const auto end = rest.find(' ');
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

// N of a line starting with "[사진 N장]". ASCII digits only: that is how the markers are written,
// and a digit of another script would not convert.
std::optional<int> photo_run_of(std::string_view line) {
  // Six digits at most keep std::stoi inside the range of int. A seventh digit makes the pattern
  // fail, as "장" must follow the number directly, so such a line is ordinary text.
  static const text::Regex run(R"(^\[사진 ([0-9]{1,6})장\])");
  const auto m = run.find(line);
  if (!m) return std::nullopt;
  return std::stoi(std::string(m->text(1)));
}

bool starts_photo_marker(std::string_view line) {
  return line.starts_with(kPhotoMarker) || photo_run_of(line).has_value();
}

// Dropping a marker line brings the blank lines of both its sides together: "A\n\n[지도]\n\nB"
// becomes "A\n\n\nB", and this takes it back to one blank line.
std::string squeeze_line_feeds(std::string_view s) {
  static const text::Regex runs("\n{3,}");
  return runs.replace_all(s, "\n\n");
}

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

// Heading text of a trimmed line, or none.
std::optional<std::string> heading_of_line(std::string_view line) {
  if (!line.starts_with(kHeadingMarker)) return std::nullopt;
  const auto rest = line.substr(kHeadingMarker.size());
  const auto len = text::cp_len(rest);
  // A longer heading is refused here but is still a marker line to is_marker_line, so plain drops
  // it and headings_of leaves it out.
  if (len < 1 || len > kMaxHeadingChars) return std::nullopt;
  return trimmed(rest);
}

bool has_marker_line(std::string_view body) {
  for (const auto line : text::split_lines(body)) {
    if (is_marker_line(line)) return true;
  }
  return false;
}

// The most frequent value (ties: first seen) and its count.
std::pair<std::string, int> most_frequent(const std::vector<std::string>& values) {
  // The map sorts by text, so `order` keeps the order of appearance; the strict comparison below
  // then lets the earlier value win a tie. An empty list gives an empty string and 0.
  std::map<std::string, int, std::less<>> counts;
  std::vector<std::string> order;
  for (const auto& v : values) {
    if (counts[v]++ == 0) order.push_back(v);
  }
  std::pair<std::string, int> best{"", 0};
  for (const auto& v : order) {
    if (counts[v] > best.second) best = {v, counts[v]};
  }
  return best;
}

}  // namespace

std::string render(const std::vector<Component>& components, const Kinds& kinds) {
  std::vector<std::string> pieces;
  int pending_photos = 0;
  auto flush = [&] {
    if (pending_photos == 1) pieces.emplace_back(kPhotoMarker);
    if (pending_photos > 1) pieces.push_back("[사진 " + std::to_string(pending_photos) + "장]");
    pending_photos = 0;
  };
  for (const auto& c : components) {
    std::optional<ComponentKind> kind;
    for (const auto& [class_name, kind_name] : kinds) {
      if (has_class(c.classes, class_name)) {
        kind = from_text<ComponentKind>(kind_name);
        break;
      }
    }
    const auto caption = flattened(c.caption);
    // A run of captionless photos becomes one line: only where photos stand matters, and the
    // examples have little room.
    if (kind == ComponentKind::photo && caption.empty()) {
      ++pending_photos;
      continue;
    }
    // Any other component ends the run, even one that adds no text itself: photo, photo, unknown,
    // photo gives "[사진 2장]" and then "[사진]".
    flush();
    if (!kind) continue;
    switch (*kind) {
      case ComponentKind::photo:
        pieces.push_back(std::string(kPhotoMarker) + " " + caption);
        break;
      case ComponentKind::heading: {
        const auto heading = flattened(c.text);
        if (!heading.empty()) pieces.push_back(std::string(kHeadingMarker) + heading);
        break;
      }
      case ComponentKind::map:
        pieces.emplace_back(kMapMarker);
        break;
      case ComponentKind::link:
        pieces.emplace_back(kLinkMarker);
        break;
      case ComponentKind::video:
        pieces.emplace_back(kVideoMarker);
        break;
      case ComponentKind::divider:
        pieces.emplace_back(kDividerMarker);
        break;
      case ComponentKind::text: {
        auto body = component_text(c.text);
        if (!text::is_blank(replace_zero_width(body))) pieces.push_back(std::move(body));
        break;
      }
    }
  }
  flush();
  return trimmed(text::join(pieces, "\n\n"));
}

bool is_marker_line(std::string_view line) {
  // Text may follow a heading, photo or link marker, but map, video, divider and clip markers must
  // be the whole trimmed line, so "----" stays text.
  const auto t = text::trim(line);
  return t.starts_with(kHeadingMarker) || starts_photo_marker(t) || t == kMapMarker ||
         t.starts_with(kLinkMarker) || t == kVideoMarker || t == kDividerMarker || t == kClipMarker;
}

// A body with markers but no photo gives 0, not none. "[사진 3장]" and a captioned "[사진]" line
// together give 4.
std::optional<int> photo_count(std::string_view body) {
  if (!has_marker_line(body)) return std::nullopt;
  // Wide enough for any body: a page full of "[사진 999999장]" lines must not overflow.
  long long count = 0;
  for (const auto line : text::split_lines(body)) {
    const auto t = text::trim(line);
    if (const auto run = photo_run_of(t)) {
      count += *run;
    } else if (t.starts_with(kPhotoMarker)) {
      ++count;
    }
  }
  return static_cast<int>(std::min<long long>(count, std::numeric_limits<int>::max()));
}

std::string plain(std::string_view body) {
  std::vector<std::string_view> kept;
  for (const auto line : text::split_lines(body)) {
    if (!is_marker_line(line)) kept.push_back(line);
  }
  return trimmed(squeeze_line_feeds(text::join(kept, "\n")));
}

std::vector<std::string> headings_of(std::string_view body) {
  std::vector<std::string> out;
  for (const auto line : text::split_lines(body)) {
    if (auto h = heading_of_line(text::trim(line))) out.push_back(std::move(*h));
  }
  return out;
}

std::string closing_heading_of(std::string_view body) {
  std::vector<std::string_view> lines;
  for (const auto line : text::split_lines(body)) {
    if (!text::is_blank(line)) lines.push_back(text::trim(line));
  }
  // Only the last heading is considered: if it stands too early, any other one stands earlier
  // still.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (auto h = heading_of_line(lines[i])) {
      // With 20 non-blank lines the heading must be at index 13 or later (20 × 0.65). The small
      // tolerance keeps an exact boundary from failing through floating-point rounding.
      const bool in_tail =
          static_cast<double>(i) >= static_cast<double>(lines.size()) * (1.0 - kClosingTail) - 1e-9;
      return in_tail ? *h : std::string();
    }
  }
  return {};
}

Outline measure(const std::vector<std::string>& bodies) {
  Outline out;
  std::vector<std::string_view> recent;
  for (const auto& b : bodies) {
    if (recent.size() >= kRecentPosts) break;
    if (!text::is_blank(b)) recent.push_back(b);
  }

  int structured = 0;
  int with_map = 0;
  for (const auto body : recent) {
    // Only a body with markers can show whether the post had a map; 1 map post among 3 such bodies
    // gives 33. The break below counts a post once, however many maps it holds.
    if (!has_marker_line(body)) continue;
    ++structured;
    for (const auto line : text::split_lines(body)) {
      if (text::trim(line) == kMapMarker) {
        ++with_map;
        break;
      }
    }
  }
  if (structured > 0) {
    out.map_share = static_cast<int>(text::round_half_even(100.0 * with_map / structured));
  }

  // A blog read as plain text, or one whose recent posts are short reviews, is not a blog that
  // uses no headings: too few titled posts measure nothing.
  std::vector<std::vector<std::string>> titled;
  std::vector<std::string_view> titled_bodies;
  for (const auto body : recent) {
    auto headings = headings_of(body);
    if (headings.empty()) continue;
    titled.push_back(std::move(headings));
    titled_bodies.push_back(body);
  }
  // map_share is already set and goes out with this early return; the heading fields keep their
  // defaults.
  if (titled.size() < kMinPostsWithHeadings) return out;

  std::vector<std::size_t> counts;
  for (const auto& h : titled) counts.push_back(h.size());
  std::sort(counts.begin(), counts.end());
  const auto n = counts.size();
  const double median =
      n % 2 == 1
          ? static_cast<double>(counts[n / 2])
          : (static_cast<double>(counts[n / 2 - 1]) + static_cast<double>(counts[n / 2])) / 2.0;
  // A half goes to the even number: counts 2 and 3 give 2.5 and then 2, counts 3 and 4 give 3.5
  // and then 4.
  out.headings_per_post = static_cast<int>(text::round_half_even(median));

  std::map<std::string, int, std::less<>> frequency;
  std::vector<std::string> first_seen;
  for (const auto& headings : titled) {
    std::vector<std::string> once;
    for (const auto& h : headings) {
      // A heading repeated inside one post counts once, so `frequency` holds the number of posts
      // that use it.
      if (std::find(once.begin(), once.end(), h) != once.end()) continue;
      once.push_back(h);
      if (frequency[h]++ == 0) first_seen.push_back(h);
    }
  }
  // The stable sort keeps first-seen order among equals, so headings of newer posts come first. It
  // must run before the cut, or a frequent heading seen late could be lost.
  std::stable_sort(
      first_seen.begin(), first_seen.end(),
      [&](const std::string& a, const std::string& b) { return frequency[a] > frequency[b]; });
  if (first_seen.size() > kMaxHeadingSamples) first_seen.resize(kMaxHeadingSamples);
  out.heading_samples = std::move(first_seen);

  std::vector<std::string> closings;
  for (const auto body : titled_bodies) {
    auto closing = closing_heading_of(body);
    if (!closing.empty()) closings.push_back(std::move(closing));
  }
  // A habit is what several posts share.
  const auto [closing, times] = most_frequent(closings);
  // The share is taken of all titled posts, also those without a closing heading. With 8 titled
  // posts 3.2 is needed, so 4 must agree; with 3 it would be 1.2, and the minimum of 2 holds.
  const double needed = std::max(static_cast<double>(kMinPostsWithHeadings),
                                 static_cast<double>(titled.size()) * kClosingShare);
  if (times > 0 && static_cast<double>(times) >= needed - 1e-9) out.closing_heading = closing;
  return out;
}

}  // namespace vl::style::outline
