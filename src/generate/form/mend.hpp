#pragma once
// The text side of the targeted rewrite: which paragraphs a flagged piece may send to the model,
// how the model's answer is read and put back, and the last resort of deleting a paragraph whose
// number nobody could support. A photo, a heading, the hashtags and the sponsorship notice are
// never rewritten; a model answer never blanks an owner's paragraph.
//
// Paragraphs are the blocks of the body (see dialect.hpp), numbered from 0.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/facts.hpp"

namespace vl::generate::form {

// More flagged paragraphs than this make no model call: the post needs rewriting, not mending.
inline constexpr std::size_t kMendMaxParagraphs = 12;
inline constexpr int kMendMaxOutputTokens = 4000;
inline constexpr double kMendTemperature = 0.2;

// Not the sponsorship notice, not a photo block, and not opening (after white space) with "#" or
// "---".
bool is_fixable(std::string_view paragraph);

// Paragraphs that are fixable, or price lines ("### "), and hold one of the non-blank hits.
std::vector<std::size_t> targets(std::string_view markdown, const std::vector<std::string>& hits);
// The same paragraphs for unsupported numbers, each found only where the fact check reads it in
// the paragraph's visible text: "5,000원" is not inside "15,000원", nor "1:30" inside "11:30".
std::vector<std::size_t> number_targets(std::string_view markdown,
                                        const std::vector<std::string>& numbers);
// Fixable paragraphs whose text without white space holds the first or the last 40 characters
// (white space removed) of a copied passage; a passage may cross paragraphs.
std::vector<std::size_t> copy_targets(std::string_view markdown,
                                      const std::vector<std::string>& copied);

struct MendAsk {
  std::vector<std::string> numbers;  // unsupported numbers, as written
  std::vector<std::string> terms;    // banned terms
  std::vector<std::string> copied;   // copied passages
  std::vector<std::string> cliches;
  bool empty() const {
    return numbers.empty() && terms.empty() && copied.empty() && cliches.empty();
  }
};

// The paragraphs to send, ascending: the union of the number targets, the targets of terms and
// clichés and the copy targets.
std::vector<std::size_t> chosen_paragraphs(std::string_view markdown, const MendAsk& ask);
// The prompt's values: numbers, terms, copied, cliches and paragraphs ("[n]" then the paragraph,
// entries separated by a blank line).
std::map<std::string, std::string, std::less<>> mend_values(std::string_view markdown,
                                                            const MendAsk& ask,
                                                            const std::vector<std::size_t>& chosen);

// Paragraph number → new text (trimmed) from the model's answer: an object whose `paragraphs` is
// a list of objects with a whole-number `n` and a string `text`. An item without a string `text`
// is ignored; any other shape gives no fixes.
std::map<std::size_t, std::string> parse_fixes(std::string_view answer);

// Lines of `after` that are only a label left behind by a removed number ("T.", "전화:"): 1 to 8
// characters, ending in ".", ":" or "：", no digit, and whose first word opened a line of
// `before` that held a digit (a label's own "." or ":" does not count in the comparison).
std::string drop_bare_labels(std::string_view before, std::string_view after);
// Photo lines of `before` missing from `after` are appended to it in their old order; a blank
// `after` gives just those lines.
std::string keep_media(std::string_view before, std::string_view after);

struct MendedText {
  std::string markdown;
  std::size_t changed = 0;  // paragraphs replaced or removed
};

// Puts the fixes of chosen paragraphs in place (fixes for others are ignored). An empty fix is
// taken only for a paragraph in `may_empty` (one that held an unsupported number); elsewhere it
// is ignored, so the owner's paragraph stays.
MendedText apply_fixes(std::string_view markdown, const std::vector<std::size_t>& chosen,
                       const std::map<std::size_t, std::string>& fixes,
                       const std::set<std::size_t>& may_empty);

// Prices, times and phones of the post as the gates read it (the sponsorship notice set aside,
// visible text) that `known` does not support, as written.
std::vector<std::string> unsupported_in(std::string_view markdown, const Known& known);

// The number targets of `numbers` replaced by their photo lines alone (gone when they have
// none). Banned terms never delete anything.
MendedText drop_numbers(std::string_view markdown, const std::vector<std::string>& numbers);

}  // namespace vl::generate::form
