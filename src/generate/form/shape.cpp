/*
 * Shapes a written post after the owner's blog: it breaks lines and paragraphs, cuts surplus
 * headings, parts the closing assessment from its heading and fills the place block at the top.
 * For headings, budget gives the number that limit understands, including the special values for
 * "none" and "no limit". The info block is a chain: read_frame takes marks and labels from one
 * earlier post, learn picks the frame that enough posts share, and fill puts the collected facts
 * into it. Widths are measured in code points, so text is decoded before measuring and encoded
 * again afterwards.
 */
#include "generate/form/shape.hpp"

#include <algorithm>
#include <map>

#include "core/log.hpp"
#include "text/join.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

constexpr log::Logger shape_log("vellora.generate.form");

// Limits count characters, while a Hangul syllable takes three bytes in UTF-8; indexing the
// decoded string also keeps a cut from landing inside a character. The loop relies on decode
// returning a length of at least 1.
std::u32string to_cps(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode(s, i);
    out += d.cp;
    i += d.len;
  }
  return out;
}

std::string from_cps(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) text::append_utf8(out, cp);
  return out;
}

std::u32string_view trim_cps(std::u32string_view s) {
  while (!s.empty() && text::is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && text::is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Returns at least one line: empty text gives one empty line, and a trailing line feed gives an
// empty last one. The views point into `s`, which must outlive them.
std::vector<std::string_view> lf_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = s.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(s.substr(pos));
      return lines;
    }
    lines.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace

// ---- Line shape --------------------------------------------------------------------------

std::vector<std::string> fold(std::string_view line, int limit) {
  // Each round cuts one piece off the front, at the space nearest to an even share of what
  // remains, and then works out the share again for the rest.
  std::vector<std::string> pieces;
  const std::u32string all = to_cps(line);
  std::u32string_view rest = all;
  const std::size_t width = limit < 1 ? 0 : static_cast<std::size_t>(limit);
  while (width > 0 && rest.size() > width) {
    const std::size_t length = rest.size();
    // Both divisions round up. With 50 characters left and a limit of 20, three pieces are needed
    // and the target is 17, which avoids 20, 20 and a stub of 10.
    const std::size_t needed = (length + width - 1) / width;
    const std::size_t target = (length + needed - 1) / needed;
    std::size_t best = 0;
    bool found = false;
    // A space at index `width` still qualifies, because the piece ends before it and is exactly
    // `width` long. The index is valid since `rest` is longer than `width`. Starting at 1 makes
    // every cut move forward, so the outer loop ends.
    for (std::size_t p = 1; p <= width; ++p) {
      if (!text::is_space(rest[p])) continue;
      const std::size_t distance = p > target ? p - target : target - p;
      const std::size_t best_distance = best > target ? best - target : target - best;
      // The later space wins a tie: the loop runs forward.
      if (!found || distance <= best_distance) {
        best = p;
        found = true;
      }
    }
    // A word longer than the limit stays whole: a cut inside a word looks broken.
    if (!found) break;
    std::u32string_view piece = rest.substr(0, best);
    while (!piece.empty() && text::is_space(piece.back())) piece.remove_suffix(1);
    pieces.push_back(from_cps(piece));
    rest.remove_prefix(best);
    while (!rest.empty() && text::is_space(rest.front())) rest.remove_prefix(1);
  }
  pieces.push_back(from_cps(rest));
  return pieces;
}

std::string wrap_lines(std::string_view text, int limit) {
  if (limit < 1) return std::string(text);
  std::vector<std::string> out;
  for (std::string_view line : lf_lines(text)) {
    // fold returns one empty piece for an empty line, so blank lines between paragraphs survive
    // the wrapping.
    for (auto& piece : fold(text::trim(line), limit)) out.push_back(std::move(piece));
  }
  return text::join(out, "\n");
}

std::string readable(std::string_view text, int limit, int every) {
  // An `every` below 1 counts as 1, giving each line its own paragraph.
  const std::size_t most = every < 1 ? 1 : static_cast<std::size_t>(every);
  std::vector<std::string> paragraphs;
  std::vector<std::string> current;
  const auto close = [&] {
    if (!current.empty()) paragraphs.push_back(text::join(current, "\n"));
    current.clear();
  };
  // A blank line between two line feeds ends a chunk; a paragraph never runs across chunks.
  for (std::string_view raw : lf_lines(text::trim(text))) {
    const std::string_view line = text::trim(raw);
    if (line.empty()) {
      close();
      continue;
    }
    std::vector<std::string> pieces =
        limit >= 1 ? fold(line, limit) : std::vector<std::string>{std::string(line)};
    // Closing before adding keeps the pieces of one line together. With `every` 3 and two lines
    // waiting, a line folded in two would make four, so the two are closed first. A line folded
    // into more pieces than `every` ends up as a paragraph of its own.
    if (!current.empty() && current.size() + pieces.size() > most) close();
    for (auto& piece : pieces) current.push_back(std::move(piece));
    if (current.size() >= most) close();
  }
  close();
  return text::join(paragraphs, "\n\n");
}

std::string breathe(std::string_view text, int every) {
  // A limit of 0 turns folding off, so only the paragraph breaks change.
  return readable(text, 0, every);
}

// ---- Headings -----------------------------------------------------------------------------

bool heading_free(const std::optional<HeadingSkeleton>& skeleton) {
  // A count of 0 from posts never read with their structure means unmeasured.
  return skeleton && skeleton->map_share >= 0 && skeleton->headings_per_post <= 0;
}

int budget(int headings_per_post, std::string_view closing_heading, bool none) {
  if (none) return kNoHeadings;
  if (headings_per_post <= 0) return 0;
  // The writer adds the closing heading itself.
  const int allowed = closing_heading.empty() ? headings_per_post : headings_per_post - 1;
  // Four headings with a closing one leave three for the body. One heading with a closing one
  // would leave 0, which limit reads as "no limit", hence the floor of 1.
  return std::max(allowed, 1);
}

std::vector<Section> limit(std::vector<Section> sections, int allowed) {
  // Only headings and prices are cleared; the sections stay, with their photos and texts. This
  // case must come before the `allowed <= 0` test below, which would return the headings
  // untouched.
  if (allowed == kNoHeadings) {
    int dropped = 0;
    for (auto& section : sections) {
      if (!section.heading.empty()) ++dropped;
      section.heading.clear();
      section.price.clear();
    }
    if (dropped > 0) shape_log.info("소제목을 안 쓰는 블로그라 모두 뺐다", {{"dropped", dropped}});
    return sections;
  }
  const auto headed = static_cast<int>(std::count_if(
      sections.begin(), sections.end(), [](const Section& s) { return !s.heading.empty(); }));
  if (allowed <= 0 || headed <= allowed) return sections;

  // The scene is the category of the first photo found, looking at the section's own photos before
  // those seated around it. An empty category counts as "other"; a section without photos has no
  // scene.
  const auto scene_of = [](const Section& s) -> std::optional<std::string> {
    for (const auto* photos : {&s.photos, &s.head, &s.tail}) {
      if (!photos->empty()) {
        const std::string& category = photos->front().category;
        return category.empty() ? std::string("other") : category;
      }
    }
    return std::nullopt;
  };
  // Headings are split into those that open a new scene and those that continue one. With headed
  // sections of categories a, a, b and two allowed, the first and third are `changes` and stay,
  // while the second is in `others` and loses its heading.
  std::vector<std::size_t> changes;
  std::vector<std::size_t> others;
  std::optional<std::string> last_scene;
  bool first_headed = true;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto scene = scene_of(sections[i]);
    if (!sections[i].heading.empty()) {
      (first_headed || scene != last_scene ? changes : others).push_back(i);
      first_headed = false;
    }
    // Sections without a heading move the scene on as well, while one without photos leaves the
    // last known scene in place.
    if (scene) last_scene = scene;
  }
  std::vector<bool> keep(sections.size(), false);
  const auto wanted = static_cast<std::size_t>(allowed);
  std::size_t kept = 0;
  // Scene changes use up the allowance first, in post order; the others get what is left. The
  // break leaves only the inner loop, but the count is already full when the second list starts.
  for (const auto* order : {&changes, &others}) {
    for (std::size_t i : *order) {
      if (kept == wanted) break;
      keep[i] = true;
      ++kept;
    }
  }
  // Builds a JSON array by hand for the log; a length above 1 means an entry already follows the
  // bracket, so a comma is due.
  std::string dropped = "[";
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].heading.empty() || keep[i]) continue;
    if (dropped.size() > 1) dropped += ',';
    log::append_json_string(dropped, sections[i].heading);
    // A price without its heading means nothing.
    sections[i].heading.clear();
    sections[i].price.clear();
  }
  dropped += ']';
  shape_log.info("소제목을 배운 수로 줄였다",
                 {{"allowed", allowed}, {"dropped", log::RawJson{std::move(dropped)}}});
  return sections;
}

Verdict verdict(std::string_view text, std::string_view closing_heading) {
  const std::string_view body = text::trim(text);
  // With no closing heading to give, or nothing written, the text goes back trimmed and without a
  // heading.
  if (closing_heading.empty() || body.empty()) return {"", std::string(body)};
  const std::size_t lf = body.find('\n');
  const std::string_view first = text::trim(body.substr(0, lf));
  const std::string_view after =
      lf == std::string_view::npos ? std::string_view() : text::trim(body.substr(lf + 1));

  // Models write a name tag ("총평 :") instead of leaving the heading to us.
  const std::u32string label_all = to_cps(first);
  std::u32string_view label = label_all;
  const std::u32string_view strip = U" -~!·:：";
  while (!label.empty() && strip.find(label.front()) != std::u32string_view::npos)
    label.remove_prefix(1);
  while (!label.empty() && strip.find(label.back()) != std::u32string_view::npos)
    label.remove_suffix(1);
  const std::u32string heading = to_cps(closing_heading);
  // Up to three extra characters in front are tolerated, such as a symbol and a space. "★ 총평 :" is
  // stripped to "★ 총평", four characters against a heading of two, so the whole line is dropped. A
  // longer line that merely ends in the heading is kept as text.
  if (label.ends_with(heading) && label.size() <= heading.size() + 3) {
    return {std::string(closing_heading), std::string(after)};
  }
  const std::u32string_view line = label_all;
  const std::size_t at = line.find(heading);
  // The heading must start within the first four characters and be followed by a colon, or an
  // ordinary sentence that mentions the word would be cut. "총평: 좋았다" leaves "좋았다", with the later
  // lines joined below it.
  if (at != std::u32string_view::npos && at <= 3) {
    std::u32string_view rest = trim_cps(line.substr(at + heading.size()));
    if (!rest.empty() && (rest.front() == U':' || rest.front() == U'：')) {
      while (!rest.empty() && (rest.front() == U':' || rest.front() == U'：'))
        rest.remove_prefix(1);
      std::string kept = from_cps(trim_cps(rest));
      if (!after.empty()) kept += "\n" + std::string(after);
      return {std::string(closing_heading), std::string(text::trim(kept))};
    }
  }
  return {std::string(closing_heading), std::string(body)};
}

// ---- Info block -----------------------------------------------------------------------------

namespace {

// Symbols: anything but letters, digits, underscore, white space, quotes, brackets, parentheses.
constexpr std::string_view kSymbol = R"([^\p{L}\p{Nd}_\s'"‘’“”\[\]()])";

const text::Regex& title_re() {
  // The possessive "++" gives the whole run of symbols to the mark and never hands one back, so a
  // line of symbols alone, such as "★★", is no title. The pattern is compiled once, on first use.
  static const text::Regex re(std::string("^(") + std::string(kSymbol) + R"(++)\s*+(.+)$)");
  return re;
}

const text::Regex& label_re() {
  // A label is a mark and then one to ten Hangul characters or inner spaces, up to the end of the
  // line. A line with digits or Latin letters, such as a phone number, is therefore not a label.
  static const text::Regex re(std::string("^(") + std::string(kSymbol) +
                              R"(++)\s*+([가-힣](?:[가-힣 ]{0,8}[가-힣])?)$)");
  return re;
}

struct LabelLine {
  std::string mark;
  std::string label;
};

std::optional<LabelLine> label_line(std::string_view line) {
  const auto m = label_re().find(line);
  if (!m) return std::nullopt;
  return LabelLine{std::string(m->text(1)), std::string(m->text(2))};
}

bool is_quoted(std::string_view line) {
  const std::u32string cps = to_cps(line);
  const std::u32string_view quotes = U"'\"‘’“”";
  // Three characters are the least that leave something between the quotes. The two marks need not
  // be a pair, so mixed straight and curly quotes pass.
  return cps.size() >= 3 && quotes.find(cps.front()) != std::u32string_view::npos &&
         quotes.find(cps.back()) != std::u32string_view::npos;
}

// These characters are neither white space nor letters to the patterns above, so one at the start
// of a line would join the mark, and frames that look the same would compare as different.
std::string without_zero_width(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode(s, i);
    if (d.cp != 0x200B && d.cp != 0x200C && d.cp != 0x200D && d.cp != 0xFEFF)
      out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

}  // namespace

std::optional<LabelKind> kind_of(std::string_view label) {
  static const std::map<std::string, LabelKind, std::less<>> kinds = [] {
    std::map<std::string, LabelKind, std::less<>> m;
    for (const char* l :
         {"위치", "오시는길", "찾아오시는길", "가는길", "오는길", "찾아가는길", "교통"})
      m.emplace(l, LabelKind::location);
    m.emplace("주소", LabelKind::address);
    for (const char* l : {"영업시간", "운영시간", "진료시간", "오픈시간", "이용시간", "영업일",
                          "운영일", "영업", "운영", "시간"})
      m.emplace(l, LabelKind::hours);
    for (const char* l :
         {"전화", "전화번호", "연락처", "문의", "전화문의", "예약", "예약문의", "대표번호", "상담"})
      m.emplace(l, LabelKind::phone);
    return m;
  }();
  // White space is removed before the lookup, so "영업 시간" is found as "영업시간". The match is
  // otherwise exact; a label outside the table has no kind.
  const auto it = kinds.find(text::without_space(label));
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

std::optional<Frame> read_frame(std::string_view body) {
  std::vector<std::string> head;
  // Collects the non-blank lines above the greeting, the first divider, photo or section heading,
  // where the post proper begins.
  for (std::string_view raw : lf_lines(body)) {
    const std::string cleaned = without_zero_width(raw);
    const std::string_view line = text::trim(cleaned);
    if (line.empty()) continue;
    if (line.find("안녕하세요") != std::string_view::npos || line == "---" ||
        line.starts_with("[사진") || line.starts_with("## "))
      break;
    head.emplace_back(line);
  }
  // The least a block can have here is a title and two more lines. A first line that is itself a
  // known label means there is no title, so it is refused below.
  if (head.size() < 3) return std::nullopt;
  const auto title = title_re().find(head[0]);
  if (!title) return std::nullopt;
  if (const auto own = label_line(head[0]); own && kind_of(own->label)) return std::nullopt;

  Frame frame;
  frame.title_mark = std::string(title->text(1));
  frame.quoted_name = is_quoted(head[1]);
  bool known = false;
  for (std::size_t i = 1; i < head.size(); ++i) {
    // Lines that are not labels, such as the values, are passed over. Labels of unknown kind are
    // kept in the frame, but at least one must be known, or decorated lines of another sort would
    // pass for an info block.
    if (auto l = label_line(head[i])) {
      known = known || kind_of(l->label).has_value();
      frame.labels.push_back({std::move(l->mark), std::move(l->label)});
    }
  }
  if (!known) return std::nullopt;
  return frame;
}

std::optional<Frame> learn(const std::vector<std::string>& bodies) {
  std::vector<std::pair<Frame, int>> counts;  // first seen first
  for (const auto& body : bodies) {
    auto frame = read_frame(body);
    if (!frame) continue;
    // Frames count as the same only if the title mark, the quoted-name flag and all labels with
    // their marks and order are equal.
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& c) { return c.first == *frame; });
    if (it == counts.end()) {
      counts.emplace_back(std::move(*frame), 1);
    } else {
      ++it->second;
    }
  }
  const std::pair<Frame, int>* best = nullptr;
  for (const auto& c : counts) {
    // The strict comparison lets the first seen win a tie: frames A, B, B, A give two each, and A
    // is chosen. The pointer stays valid because `counts` no longer grows.
    if (!best || c.second > best->second) best = &c;
  }
  if (!best || best->second < kMinAgreeing) return std::nullopt;
  return best->first;
}

std::string area_of(std::string_view keyword, std::string_view place_name) {
  const std::string name = text::without_space(place_name);
  const std::string words = text::collapse_space(keyword);
  std::vector<std::string> area;
  for (std::size_t pos = 0; pos < words.size();) {
    std::size_t end = words.find(' ', pos);
    if (end == std::string::npos) end = words.size();
    std::string word = words.substr(pos, end - pos);
    // Keeps the keyword's words that the name lacks, comparing with the spaces of the name
    // removed. Keyword "성수동 꽃집 수업" with the name "봄 꽃집" leaves "성수동 수업".
    if (name.find(word) == std::string::npos) area.push_back(std::move(word));
    pos = end + 1;
  }
  return text::join(area, " ");
}

std::string fill(const Frame& frame, const InfoFacts& snapshot, std::string_view keyword) {
  const std::string name(text::trim(snapshot.place_name));
  if (name.empty()) return "";
  const std::string area = area_of(keyword, name);
  const std::string category(text::trim(snapshot.category));
  std::vector<std::string> blocks;
  // In the quoted style the first line describes the place by area and category, and the name
  // stands below in quotes. With neither known, the name fills the first line too.
  if (frame.quoted_name) {
    std::vector<std::string> parts;
    if (!area.empty()) parts.push_back(area);
    if (!category.empty()) parts.push_back(category);
    const std::string title = parts.empty() ? name : text::join(parts, " ");
    blocks.push_back(frame.title_mark + " " + title + "\n'" + name + "'");
  } else {
    const bool in_front = !area.empty() && name.find(area) == std::string::npos;
    blocks.push_back(frame.title_mark + " " + (in_front ? area + " " : "") + name);
  }
  for (const auto& label : frame.labels) {
    const auto kind = kind_of(label.label);
    if (!kind) continue;  // a field such as parking is never invented
    std::string value;
    switch (*kind) {
      case LabelKind::location:
        value = text::trim(snapshot.directions);
        // Directions are preferred under a location label; the address stands in when they are
        // blank.
        if (value.empty()) value = text::trim(snapshot.address);
        break;
      case LabelKind::address:
        value = text::trim(snapshot.address);
        break;
      case LabelKind::hours: {
        std::vector<std::string> items;
        for (const auto& h : snapshot.business_hours) {
          // Each entry becomes one line, and collapsing removes the stray space when the day or
          // the hours are missing.
          std::string item = text::collapse_space(h.day + " " + h.hours);
          if (!item.empty()) items.push_back(std::move(item));
        }
        value = text::join(items, "\n");
        break;
      }
      case LabelKind::phone:
        value = text::trim(snapshot.phone);
        break;
    }
    // A label without a fact is left out instead of standing empty, so with no facts but the name
    // the block is just its title.
    if (value.empty()) continue;
    blocks.push_back(label.mark + " " + label.label + "\n" + value);
  }
  return text::join(blocks, "\n\n");
}

}  // namespace vl::generate::form
