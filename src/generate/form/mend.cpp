/*
 * Finds the paragraphs that flagged pieces stand in, prepares them for a model call and puts the
 * model's rewrites back. chosen_paragraphs gathers the targets, mend_values prints them with their
 * numbers, parse_fixes reads numbers and texts from the answer, and apply_fixes swaps them in.
 * What links these steps is the block number from split_blocks, so they must all be given the same
 * markdown. drop_numbers is the path without a model: it finds its own targets and keeps just
 * their photos.
 */
#include "generate/form/mend.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "contracts/parse_json.hpp"
#include "generate/form/copying.hpp"
#include "generate/form/dialect.hpp"
#include "generate/form/prompt_notes.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/form/visible.hpp"
#include "llm/wire.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

// Counted in code points, not bytes: "전화:" is 3 characters but 7 bytes in UTF-8.
constexpr std::size_t kMaxLabelChars = 8;

bool opens_with(std::string_view s, std::string_view prefix) {
  return text::trim_left(s).starts_with(prefix);
}

// The photos of a text as lines of their own, in the one form the body writes them.
std::vector<std::string> photo_lines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& img : images_in(text)) {
    // A photo that image_line cannot write gives no line and is left out.
    if (auto line = image_line(img.alt, img.file)) out.push_back(std::move(*line));
  }
  return out;
}

// Looks for ASCII digits byte by byte; this works on UTF-8 because the bytes of longer characters
// lie outside '0' to '9'.
bool has_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view first_word(std::string_view line) {
  const auto t = text::trim(line);
  std::size_t i = 0;
  while (i < t.size()) {
    const auto d = text::decode(t, i);
    // A decoded length of zero has to end the loop as well, or i would stop advancing.
    if (d.len == 0 || text::is_space(d.cp)) break;
    i += d.len;
  }
  return t.substr(0, i);
}

// "T." and "T", "전화:" and "전화" name the same label.
std::string_view label_of(std::string_view word) {
  // At most one ending comes off: "T.:" becomes "T.", not "T".
  for (const std::string_view end : {".", ":", "："}) {
    if (word.ends_with(end)) return word.substr(0, word.size() - end.size());
  }
  return word;
}

std::vector<std::string_view> lines_of(std::string_view s) {
  return text::split_lines(s, text::LineEnds::drop);
}

void add_targets(std::set<std::size_t>& into, const std::vector<std::size_t>& from) {
  into.insert(from.begin(), from.end());
}

// Paragraphs that may change (price lines included: one holds only the number and may go) for
// which `holds` is true.
template <class Holds>
std::vector<std::size_t> paragraphs_holding(std::string_view markdown, Holds holds) {
  std::vector<std::size_t> out;
  const auto blocks = split_blocks(markdown);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    // A price line opens with "#", so is_fixable refuses it and it has to be let in here.
    if (!is_fixable(b) && !opens_with(b, kPricePrefix)) continue;
    if (holds(b)) out.push_back(i);
  }
  return out;
}

}  // namespace

bool is_fixable(std::string_view paragraph) {
  if (is_disclosure(paragraph)) return false;
  return !read_image(paragraph) && !opens_with(paragraph, "#") && !opens_with(paragraph, "---");
}

std::vector<std::size_t> targets(std::string_view markdown, const std::vector<std::string>& hits) {
  std::vector<std::string_view> wanted;
  for (const auto& h : hits) {
    // An empty hit would be found in every paragraph and send the whole post to be rewritten.
    if (!text::is_blank(h)) wanted.push_back(h);
  }
  if (wanted.empty()) return {};
  return paragraphs_holding(markdown, [&](const std::string& b) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](std::string_view h) { return b.find(h) != std::string::npos; });
  });
}

std::vector<std::size_t> number_targets(std::string_view markdown,
                                        const std::vector<std::string>& numbers) {
  std::set<std::string_view> wanted;
  for (const auto& n : numbers) {
    // Trimmed because the comparison below is for equality with a whole reading, so a stray blank
    // would make the number match nothing.
    if (!text::is_blank(n)) wanted.insert(text::trim(n));
  }
  if (wanted.empty()) return {};
  return paragraphs_holding(markdown, [&](const std::string& b) {
    const auto pieces = readings(visible_text(b));
    return std::any_of(pieces.begin(), pieces.end(),
                       [&](const FactHit& p) { return wanted.contains(p.text); });
  });
}

std::vector<std::size_t> copy_targets(std::string_view markdown,
                                      const std::vector<std::string>& copied) {
  std::vector<std::string> pieces;
  for (const auto& c : copied) {
    const auto bare = text::without_space(c);
    if (bare.empty()) continue;
    const auto n = text::cp_len(bare);
    // Two probes per passage, its head and its tail: with a run of 40, a passage of 100 characters
    // gives characters 0-39 and 60-99. One of 30 gives itself twice. The middle of a long passage
    // is not searched for, so a paragraph holding only that part is not chosen.
    pieces.emplace_back(text::cp_cut(bare, kCopyRun));
    pieces.emplace_back(text::cp_substr(bare, n > kCopyRun ? n - kCopyRun : 0));
  }
  std::vector<std::size_t> out;
  if (pieces.empty()) return out;
  const auto blocks = split_blocks(markdown);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Unlike the hit and number searches, this one does not let price lines back in.
    if (!is_fixable(blocks[i])) continue;
    const auto bare = text::without_space(blocks[i]);
    const bool holds = std::any_of(pieces.begin(), pieces.end(), [&](const std::string& p) {
      return bare.find(p) != std::string::npos;
    });
    if (holds) out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> chosen_paragraphs(std::string_view markdown, const MendAsk& ask) {
  // The set sends a paragraph once even when several checks flag it, and gives the numbers in
  // rising order.
  std::set<std::size_t> all;
  add_targets(all, number_targets(markdown, ask.numbers));
  add_targets(all, targets(markdown, ask.terms));
  add_targets(all, targets(markdown, ask.cliches));
  add_targets(all, copy_targets(markdown, ask.copied));
  return {all.begin(), all.end()};
}

std::map<std::string, std::string, std::less<>> mend_values(
    std::string_view markdown, const MendAsk& ask, const std::vector<std::size_t>& chosen) {
  const auto blocks = split_blocks(markdown);
  std::vector<std::string> entries;
  for (const auto n : chosen) {
    // The number printed here is the block's index, and the answer must repeat it as `n` for
    // apply_fixes to find the paragraph again.
    if (n < blocks.size()) entries.push_back("[" + std::to_string(n) + "]\n" + blocks[n]);
  }
  std::vector<std::string> passages;
  for (const auto& c : ask.copied) passages.push_back("- " + text::collapse_space(c));
  return {{"numbers", joined_or_none(ask.numbers)},
          {"terms", joined_or_none(ask.terms)},
          {"copied", joined_or_none(passages, "\n")},
          {"cliches", joined_or_none(ask.cliches)},
          {"paragraphs", text::join(entries, "\n\n")}};
}

std::map<std::size_t, std::string> parse_fixes(std::string_view answer) {
  std::map<std::size_t, std::string> out;
  const auto parsed = contract::parse_json(llm::wire::json_object_text(answer));
  if (!parsed || !parsed->is_object()) return out;
  const auto list = parsed->find("paragraphs");
  if (list == parsed->end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    const auto n = item.find("n");
    const auto t = item.find("text");
    if (n == item.end() || t == item.end() || !t->is_string()) continue;
    const auto number = contract::whole_number(*n);
    // A negative number would turn into a huge index in the cast below. Numbers that are too large
    // pass here and are skipped by apply_fixes, which knows the block count.
    if (!number || *number < 0) continue;
    // When the answer names a paragraph twice, the later text wins.
    out[static_cast<std::size_t>(*number)] =
        std::string(text::trim(t->get_ref<const std::string&>()));
  }
  return out;
}

std::string drop_bare_labels(std::string_view before, std::string_view after) {
  // Holds views into `before`, as `kept` holds views into `after`; both texts must live until the
  // join.
  std::set<std::string_view> labels;
  for (const auto line : lines_of(before)) {
    if (!text::is_blank(line) && has_digit(line)) labels.insert(label_of(first_word(line)));
  }
  std::vector<std::string_view> kept;
  for (const auto line : lines_of(after)) {
    const auto t = text::trim(line);
    const auto len = text::cp_len(t);
    // If `before` had "T. 02-123-4567", its label is "T". A line "T." in `after` then goes, while
    // "끝." stays because no line with a digit opened with that word.
    const bool bare = len >= 1 && len <= kMaxLabelChars && !has_digit(t) &&
                      (t.ends_with(".") || t.ends_with(":") || t.ends_with("：")) &&
                      labels.contains(label_of(first_word(t)));
    if (!bare) kept.push_back(line);
  }
  return text::join(kept, "\n");
}

std::string keep_media(std::string_view before, std::string_view after) {
  // Counted per file: a rewrite that keeps one of two copies still lost the other.
  std::map<std::string, int> present;
  for (const auto& img : images_in(after)) ++present[img.file];
  std::vector<std::string> missing;
  for (const auto& img : images_in(before)) {
    // Each copy still present pays for one copy in `before`. With a.jpg twice before and once
    // after, the count is 1: the first copy passes, the second finds 0 and is put back.
    if (present[img.file]-- > 0) continue;
    if (auto line = image_line(img.alt, img.file)) missing.push_back(std::move(*line));
  }
  // Without this case the result would open with an empty line.
  if (text::is_blank(after)) return text::join(missing, "\n");
  std::string out(text::trim_right(after));
  for (const auto& line : missing) {
    out += '\n';
    out += line;
  }
  return out;
}

// A rewrite may not bring in a photo the paragraph did not hold: it would stand twice in the post.
// The line that holds one goes whole, since the reader cannot say where in it the photo stands.
static std::string without_foreign_photos(std::string_view before, std::string_view after) {
  std::map<std::string, int> own;
  for (const auto& img : images_in(before)) ++own[img.file];
  std::vector<std::string_view> kept;
  for (const auto line : lines_of(after)) {
    bool foreign = false;
    // The decrement stands left of the `||` so that it runs for each photo, even after the line is
    // known to be foreign. A second copy of an own photo is foreign too, once the count is used
    // up.
    for (const auto& img : images_in(line)) foreign = own[img.file]-- <= 0 || foreign;
    if (!foreign) kept.push_back(line);
  }
  return text::join(kept, "\n");
}

MendedText apply_fixes(std::string_view markdown, const std::vector<std::size_t>& chosen,
                       const std::map<std::size_t, std::string>& fixes,
                       const std::set<std::size_t>& may_empty) {
  auto blocks = split_blocks(markdown);
  MendedText out;
  for (const auto n : chosen) {
    const auto fix = fixes.find(n);
    // Blocks are replaced in place and not erased, so the remaining numbers in `chosen` still
    // point at the right paragraphs.
    if (fix == fixes.end() || n >= blocks.size()) continue;
    if (fix->second.empty() && !may_empty.contains(n)) continue;
    const std::string before = blocks[n];
    const auto own_photos_only = without_foreign_photos(before, without_definitions(fix->second));
    // keep_media has to come last. Dropping a line for a foreign photo may take an own photo with
    // it, and only a comparison with the final text shows which photos must be put back.
    blocks[n] = keep_media(before, drop_bare_labels(before, own_photos_only));
    ++out.changed;
  }
  out.markdown = join_blocks(blocks);
  return out;
}

std::vector<std::string> unsupported_in(std::string_view markdown, const Known& known) {
  return unknown(visible_text(sponsor::body(markdown)), known);
}

MendedText drop_numbers(std::string_view markdown, const std::vector<std::string>& numbers) {
  auto blocks = split_blocks(markdown);
  MendedText out;
  // number_targets splits the same markdown, so its indexes fit `blocks`.
  for (const auto n : number_targets(markdown, numbers)) {
    // The photos stay, as lines of their own; any text beside them could hold the number.
    blocks[n] = text::join(photo_lines(blocks[n]), "\n");
    ++out.changed;
  }
  out.markdown = join_blocks(blocks);
  return out;
}

}  // namespace vl::generate::form
