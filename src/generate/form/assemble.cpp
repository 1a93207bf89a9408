#include "generate/form/assemble.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "contracts/parse_json.hpp"
#include "core/log.hpp"
#include "generate/form/dialect.hpp"
#include "generate/form/marks.hpp"
#include "generate/form/shape.hpp"
#include "text/join.hpp"
#include "text/markdown.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

constexpr log::Logger assemble_log("vellora.generate.form.assemble");

// Photos, headings and the divider are placed by code alone: a photo the model writes into its
// text would stand twice (or put a path into the body), a heading or a divider of its own would
// break the skeleton the owner's blog taught. A single "#" before a blank is no heading here: it
// can be the mark of a learned info block.
bool is_placed_line(std::string_view line) {
  const auto t = text::trim(line);
  if (t.starts_with("![") || t == kDivider) return true;
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  return hashes >= 2 && hashes <= 6 &&
         (hashes == t.size() || t[hashes] == ' ' || t[hashes] == '\t');
}

std::string without_placed_lines(std::string_view text) {
  if (text.find("![") == std::string_view::npos && text.find(kDivider) == std::string_view::npos &&
      text.find("##") == std::string_view::npos) {
    return std::string(text);
  }
  std::vector<std::string_view> kept;
  for (const auto line : text::split_lines(text)) {
    if (!is_placed_line(line)) kept.push_back(line);
  }
  return text::join(kept, "\n");
}

// Links are the code's too (the booking link above all): one the model writes keeps its words, an
// inline photo goes, and a bare web address goes with the blanks before it. A line left with
// nothing is dropped rather than made a paragraph break.
std::string without_links(std::string_view text) {
  static const text::Regex link(R"(([ \t]*)(!?)\[([^\]\n]*)\]\([^)\n]*\))");
  static const text::Regex address(R"((?i)[ \t]*(?<![0-9a-z_.-])(?:https?://|www\.)[!-~]+)");
  if (text.find("](") == std::string_view::npos && text.find("://") == std::string_view::npos &&
      text::to_lower(text).find("www.") == std::string::npos) {
    return std::string(text);
  }
  std::vector<std::string> kept;
  for (const auto line : text::split_lines(text)) {
    const auto words = link.replace_all(line, [](const text::Match& m) {
      return m.text(2).empty() ? std::string(m.text(1)) + std::string(m.text(3)) : std::string();
    });
    auto bare = address.replace_all(words, "");
    if (text::is_blank(bare) && !text::is_blank(line)) continue;
    kept.push_back(std::move(bare));
  }
  return text::join(kept, "\n");
}

bool refers_anywhere(const text::markdown::Node& node) {
  if (node.kind == text::markdown::Kind::link || node.kind == text::markdown::Kind::image) {
    return true;
  }
  return std::any_of(node.children.begin(), node.children.end(), refers_anywhere);
}

// What the patterns above cannot see, the engine's Markdown reader can: a reference-style photo
// ("![a][r]" with "[r]: a.jpg" lines away) or an autolink. Such text loses the signs that make it
// a reference; its words stay.
std::string without_references(std::string text) {
  if (text.find_first_of("[<") == std::string::npos) return text;
  for (const std::string_view signs : {"[]", "<>"}) {
    if (!refers_anywhere(text::markdown::parse(text))) break;
    std::erase_if(text, [&](char c) { return signs.find(c) != std::string_view::npos; });
  }
  return text;
}

class BodyBuilder {
 public:
  BodyBuilder(const std::vector<PostPhoto>& photos, const AssembleLayout& layout)
      : layout_(layout) {
    for (const auto& p : photos) captions_[p.file] = p.caption;
  }

  void text(std::string_view raw) {
    if (text::is_blank(raw)) return;
    // Before folding, which could cut a link in two; after it too: cutting "a --- b" at blanks
    // can leave a line of its own.
    const auto own = without_placed_lines(without_links(without_definitions(drop_marks(raw))));
    const auto shaped =
        without_references(without_placed_lines(readable(own, layout_.wrap_at, layout_.breath)));
    if (!text::is_blank(shaped)) blocks_.push_back(shaped);
  }

  void line(std::string s) { blocks_.push_back(std::move(s)); }

  void photos(const std::vector<SectionPhoto>& list) {
    for (const auto& p : list) {
      const auto it = captions_.find(p.file);
      if (auto img = image_line(it == captions_.end() ? "" : it->second, p.file)) {
        blocks_.push_back(std::move(*img));
        ++placed_;
      } else {
        assemble_log.warning("사진을 글에 넣지 못했다", {{"file", p.file}});
        unplaced_.insert(p.file);
      }
    }
  }

  // Photos whose names no body can carry.
  const std::set<std::string>& unplaced() const { return unplaced_; }

  int placed() const { return placed_; }

  std::string finish() const {
    std::vector<std::string> paragraphs;
    for (const auto& block : blocks_) {
      for (auto& p : split_blocks(block)) paragraphs.push_back(std::move(p));
    }
    return join_blocks(spread(std::move(paragraphs), layout_.max_run));
  }

 private:
  const AssembleLayout& layout_;
  std::map<std::string, std::string, std::less<>> captions_;
  std::vector<std::string> blocks_;
  std::set<std::string> unplaced_;
  int placed_ = 0;
};

}  // namespace

std::string hashtag_line(const nlohmann::json& hashtags) {
  if (!hashtags.is_array()) return {};
  std::vector<std::string> tags;
  std::set<std::string> seen;
  for (const auto& item : hashtags) {
    if (tags.size() == kMaxHashtags) break;
    if (!item.is_string()) continue;
    std::string tag = text::without_space(item.get_ref<const std::string&>());
    const auto hashes = tag.find_first_not_of('#');
    tag.erase(0, hashes == std::string::npos ? tag.size() : hashes);
    if (tag.empty() || !seen.insert(text::to_lower(tag)).second) continue;
    tags.push_back("#" + tag);
  }
  return text::join(tags, " ");
}

Assembled assemble(const nlohmann::json& payload, const std::vector<PostPhoto>& photos,
                   const AssembleLayout& layout) {
  BodyBuilder body(photos, layout);
  body.text(contract::string_member(payload, "info_block"));
  body.text(contract::string_member(payload, "store_intro"));
  body.text(contract::string_member(payload, "intro"));

  std::vector<SectionPhoto> in_order;
  in_order.reserve(photos.size());
  for (const auto& p : photos) in_order.push_back({p.file, p.category, p.group});
  static const nlohmann::json kNoBeats;
  const auto beats_it = payload.is_object() ? payload.find("beats") : payload.end();
  const nlohmann::json& beats = beats_it != payload.end() ? *beats_it : kNoBeats;
  auto sectioned = sections_from(beats, in_order, layout.headings, layout.max_run);
  auto sections = align_headings(std::move(sectioned.sections), layout.headings);
  if (layout.headings.empty()) sections = limit(std::move(sections), layout.heading_budget);
  Assembled out;
  out.used = std::move(sectioned.used);
  const auto orphans = place_leftovers(sections, in_order, out.used, layout.max_run);

  std::set<std::string> headings_written;
  for (const auto& s : sections) {
    body.photos(s.head);
    const auto heading = text::collapse_space(s.heading);
    if (!heading.empty() && headings_written.insert(text::without_space(heading)).second) {
      body.line(std::string(kHeadingPrefix) + heading);
      // A price without its heading means nothing.
      if (!text::is_blank(s.price)) {
        body.line(std::string(kPricePrefix) + text::collapse_space(s.price));
      }
    }
    body.photos(s.photos);
    for (const auto& t : s.texts) body.text(t);
    body.photos(s.tail);
  }
  body.photos(orphans);

  const auto closing = verdict(contract::string_member(payload, "verdict"), layout.closing_heading);
  if (!closing.text.empty()) {
    if (!layout.closing_heading.empty()) {
      body.line(std::string(kHeadingPrefix) + layout.closing_heading);
    }
    body.text(closing.text);
  }
  body.text(contract::string_member(payload, "closing"));
  if (body.placed() > 0) body.line(std::string(kDivider));
  const auto tags_it = payload.is_object() ? payload.find("hashtags") : payload.end();
  if (tags_it != payload.end()) {
    if (auto tags = hashtag_line(*tags_it); !tags.empty()) body.line(std::move(tags));
  }
  out.markdown = body.finish();
  std::erase_if(out.used, [&](const std::string& f) { return body.unplaced().contains(f); });
  return out;
}

}  // namespace vl::generate::form
