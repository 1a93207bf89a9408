// Random text through every reader of post bodies and model answers: the body form, the visible
// text, the fact check, copy detection, clichés and the mend's answer reader. Inputs are built
// from the pieces those readers treat specially (Markdown signs, digits of several scripts, won
// and clock signs, line ends, blank-looking characters, broken UTF-8), so most rounds reach deep
// paths. Writing answers of every shape go through the answer reader, the assembly and the length
// refit: every photo must stand in the body exactly once whatever the answer says. The same
// bodies become the blog editor's document: every photo mention is placed once or named missing,
// every id is fresh, every shape keeps its keys in the editor's order. A crash, a sanitizer
// report or a broken invariant stops the run with the seed and input.
//
//   vl_form_fuzz [--seconds N] [--seed S]
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "fuzz_loop.hpp"
#include "generate/form/answer.hpp"
#include "generate/form/assemble.hpp"
#include "generate/form/cliche.hpp"
#include "generate/form/copying.hpp"
#include "generate/form/dialect.hpp"
#include "generate/form/facts.hpp"
#include "generate/form/length.hpp"
#include "generate/form/mend.hpp"
#include "generate/form/visible.hpp"
#include "publish/naver/editor_document.hpp"
#include "publish/naver/editor_html.hpp"
#include "text/markdown.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace {

using namespace vl::generate::form;

// Pieces are joined into longer text, so neighbours make new cases: "2,500" followed by "원" reads
// as a price, while "2,500" followed by "원래" puts the same syllable at the start of another word.
// The single digits ２, ٣ and ০ are digits to Unicode but not to an ASCII test. E0 80, FF and ED A0
// 80 are invalid UTF-8, and the NUL needs its explicit length to survive construction.
const std::vector<std::string> kPieces = {"\n",
                                          "\n\n",
                                          "\r\n",
                                          "\r",
                                          " ",
                                          "\t",
                                          "\u3000",
                                          "\u200B",
                                          "\u00A0",
                                          "\u2028",
                                          "가",
                                          "a",
                                          "원",
                                          " 원",
                                          "원이",
                                          "원래",
                                          "만",
                                          "만원",
                                          "천",
                                          "~",
                                          "1588-",
                                          "www.",
                                          ",",
                                          ".",
                                          ":",
                                          "-",
                                          ")",
                                          "(",
                                          "0",
                                          "1",
                                          "5",
                                          "9",
                                          "00",
                                          "12",
                                          "010",
                                          "02",
                                          "2,500",
                                          "17:00",
                                          "5:30",
                                          "010-1234-5678",
                                          "２",
                                          "٣",
                                          "০",
                                          "４,５００원",
                                          "#",
                                          "## ",
                                          "### ",
                                          "---",
                                          "![",
                                          "](",
                                          "]",
                                          "[",
                                          "*",
                                          "**",
                                          "[협찬] ",
                                          "|",
                                          "- ",
                                          "1. ",
                                          "/",
                                          "..",
                                          "\\",
                                          "https://x.example/a",
                                          "`",
                                          "\"",
                                          "{",
                                          "}",
                                          "\"paragraphs\"",
                                          "\"n\"",
                                          "\"text\"",
                                          ":[",
                                          "true",
                                          "null",
                                          "1e999",
                                          "-1",
                                          "4.0",
                                          "꼼꼼하게 확인",
                                          "결론적으로",
                                          "단순히 ",
                                          "에 그치지 않",
                                          "한층 더",
                                          "T.",
                                          "전화:",
                                          "\xE0\x80",
                                          "\xFF",
                                          "\xED\xA0\x80",
                                          std::string("\0", 1)};

// Names used at every level of a made-up answer, so a key can land where it does not belong, such
// as "title" inside a beat. Near twins like "photo" and "photos" or "tags" and "hashtags" can also
// appear side by side.
const std::vector<std::string> kAnswerKeys = {
    "title",   "info_block", "store_intro", "intro",   "beats",    "photos", "photo", "text",
    "heading", "price",      "verdict",     "closing", "hashtags", "tags",   "texts", "id"};

// Borrows the round's random engine by reference, so every draw advances the one sequence that the
// seed starts. It must not outlive that engine.
struct Generator {
  std::mt19937_64& rng;
  // Gives 0 to n - 1, so n has to be at least 1; a distribution whose upper bound is below its
  // lower one is undefined.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  std::string text(std::size_t max_pieces) {
    return vl::fuzz::pieces_text(rng, kPieces, max_pieces);
  }
};

// Any JSON value, leaning towards the shapes a writing answer has.
nlohmann::json answer_value(Generator& g, int depth) {
  using nlohmann::json;
  // Beyond depth 2 only the five scalar cases can be drawn, which ends the recursion. Above that,
  // 6 and 7 both fall to the default, making objects twice as likely as lists.
  switch (depth > 2 ? g.below(5) : g.below(8)) {
    case 0:
      return g.text(12);
    case 1:
      // Runs from -3 to 26, while a round has at most eight photos, so numbers fall on both sides
      // of the usable range.
      return g.below(30) - 3;
    case 2:
      // Half of these are whole numbers held as floating point, such as 4.0, and the other half
      // end in .5.
      return g.below(30) - 3 + 0.5 * g.below(2);
    case 3:
      return g.below(2) == 0 ? json(nullptr) : json(g.below(2) == 0);
    case 4:
      // A number given as a string, "0" to "24", where a reader might expect an integer.
      return std::to_string(g.below(25));
    case 5: {
      json list = json::array();
      for (int n = g.below(6); n > 0; --n) list.push_back(answer_value(g, depth + 1));
      return list;
    }
    default: {
      json object = json::object();
      for (int n = g.below(5); n > 0; --n) {
        // A key drawn twice overwrites its earlier value, so the object can end up with fewer
        // members than the loop has turns.
        object[kAnswerKeys[g.below(static_cast<int>(kAnswerKeys.size()))]] =
            answer_value(g, depth + 1);
      }
      return object;
    }
  }
}

// Never returns, and callers depend on that: photos_once indexes its counters right after a failed
// search would have come here.
[[noreturn]] void broken(const char* what, std::uint64_t seed, long round, std::string_view input) {
  std::fprintf(stderr, "form fuzz: %s (seed %llu, round %ld)\ninput: ", what,
               static_cast<unsigned long long>(seed), round);
  // Hex keeps NULs, line ends and broken UTF-8 exact in the report. The unsigned char matters,
  // since a negative char would be widened and FF would print as FFFFFFFF.
  for (const unsigned char c : input) std::fprintf(stderr, "\\x%02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// Every photo stands in the body once: beats may name any number, any number of times.
void photos_once(const std::string& body, const std::vector<PostPhoto>& photos, std::uint64_t seed,
                 long round) {
  // One counter per given photo, in the same order as photos. The lookup goes by file name, so the
  // names must be distinct for the counts to mean anything.
  std::vector<int> seen(photos.size(), 0);
  for (const auto& block : split_blocks(body)) {
    const auto image = read_image(block);
    if (!image) continue;
    std::size_t i = 0;
    while (i < photos.size() && photos[i].file != image->file) ++i;
    // Has to come before the increment, because here i is one past the last counter.
    if (i == photos.size()) broken("a photo that was not given", seed, round, body);
    ++seen[i];
  }
  for (const int n : seen) {
    // Zero means the photo was lost, two or more that it was repeated.
    if (n != 1) broken("a photo placed other than once", seed, round, body);
  }
}

// Builds an answer, sometimes cuts it short, and takes it through parse_sections and assemble. The
// parsed payload then gets a random refit and is assembled again with the same photos and layout,
// under the same once-only rule.
void answer_round(Generator& g, std::uint64_t seed, long round) {
  nlohmann::json answer = nlohmann::json::object();
  // Seven titles in eight are plain strings, so that most answers are not turned away over the
  // title alone. The loop below may still overwrite it.
  answer["title"] = g.below(8) == 0 ? answer_value(g, 1) : nlohmann::json(g.text(6));
  for (int n = g.below(10); n > 0; --n) {
    answer[kAnswerKeys[g.below(static_cast<int>(kAnswerKeys.size()))]] = answer_value(g, 1);
  }
  // Half the answers get a list of beat-like objects, replacing whatever the loop above put under
  // that key; purely random values would seldom look like one.
  if (g.below(2) == 0) {
    nlohmann::json beats = nlohmann::json::array();
    for (int n = g.below(8); n > 0; --n) {
      // One beat in six is any value at all. If that happens to be an object, it still receives
      // the photo and text members below.
      nlohmann::json beat = g.below(6) == 0 ? answer_value(g, 2) : nlohmann::json::object();
      if (beat.is_object()) {
        beat[g.below(2) == 0 ? "photos" : "photo"] = answer_value(g, 2);
        beat["text"] = g.below(5) == 0 ? answer_value(g, 2) : nlohmann::json(g.text(15));
        if (g.below(2) == 0) beat["heading"] = answer_value(g, 3);
      }
      beats.push_back(beat);
    }
    answer["beats"] = beats;
  }
  // The strings may hold broken UTF-8, on which a strict dump throws. The replace handler writes
  // U+FFFD instead, so the answer reader gets valid UTF-8 unless the cut below splits a character.
  std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // One answer in six is cut at a random byte, as a reply that stops early would be. The + 1 lets
  // the full length be drawn and keeps the argument of below at 1 or more when the text is empty.
  if (g.below(6) == 0)
    text = text.substr(0, static_cast<std::size_t>(g.below(static_cast<int>(text.size()) + 1)));
  nlohmann::json payload;
  try {
    payload = parse_sections(text);
  } catch (const vl::EngineError&) {
    // An EngineError is the accepted way to refuse an answer. It ends only this part; one_round
    // goes on with its other checks.
    return;
  }
  std::vector<PostPhoto> photos;
  // Zero to eight photos, numbered downwards. The number in each name keeps the files distinct,
  // which photos_once relies on.
  for (int i = g.below(9); i > 0; --i) {
    // Some names hold a space, as photos copied on a PC often do.
    photos.push_back({"p" + std::to_string(i) + (g.below(4) == 0 ? " 사본" : "") + ".jpg",
                      g.below(2) == 0 ? "food" : "", g.below(3) == 0 ? "묶음" : "", g.text(4)});
  }
  // The ranges take in the edges: wrap_at is 0 in about a third of the rounds and otherwise 1 to
  // 30, and heading_budget runs from -1 to 3.
  AssembleLayout layout;
  layout.breath = 1 + g.below(4);
  layout.wrap_at = g.below(3) == 0 ? 0 : 1 + g.below(30);
  layout.heading_budget = g.below(5) - 1;
  layout.closing_heading = g.below(2) == 0 ? "총평" : "";
  layout.max_run = 1 + g.below(4);
  const auto first = assemble(payload, photos, layout);
  photos_once(first.markdown, photos, seed, round);
  // The assembled text must already be what normalize would make of it. The report carries the
  // answer text and not the body, since the answer is what led here.
  if (normalize(first.markdown) != first.markdown) {
    broken("an assembled body left the body form", seed, round, text);
  }

  // A refit answer of any shape, put into a copy and built again.
  (void)slots(payload, photos);
  // At first "texts" is any value; half the time the block below replaces it with a proper list,
  // so both the refusal and the use of a refit are reached.
  nlohmann::json fits = {{"texts", answer_value(g, 1)}};
  if (g.below(2) == 0) {
    fits["texts"] = nlohmann::json::array();
    for (int n = g.below(4); n > 0; --n) {
      // Ids run from "beat:-1" to "beat:7", while the list built above has at most seven beats, so
      // some of them name no beat.
      fits["texts"].push_back(
          {{"id", g.below(2) == 0 ? "intro" : "beat:" + std::to_string(g.below(9) - 1)},
           {"text", g.text(10)}});
    }
  }
  // Works on a copy, leaving the payload untouched. New texts must not change which photos the
  // body shows, hence the second photos_once.
  auto refitted = payload;
  (void)apply_fits(refitted,
                   parse_fits(fits.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  photos_once(assemble(refitted, photos, layout).markdown, photos, seed, round);
  (void)keyed_title(g.text(6), g.text(4));
}

namespace doc = vl::publish::naver::editor_document;

// The keys each shape of the editor's document has, in its order (optional ones included).
const std::map<std::string, std::vector<std::string>> kShapes = {
    {"text", {"id", "layout", "value", "@ctype"}},
    {"paragraph", {"id", "nodes", "style", "@ctype"}},
    {"paragraphStyle", {"align", "list", "@ctype"}},
    {"paragraphListStyle", {"type", "level", "@ctype"}},
    {"textNode", {"id", "value", "style", "@ctype", "link"}},
    {"nodeStyle", {"fontFamily", "fontSizeCode", "bold", "italic", "@ctype"}},
    {"urlLink", {"url", "@ctype"}},
    {"quotation", {"id", "layout", "value", "source", "align", "@ctype"}},
    {"horizontalLine", {"id", "layout", "align", "@ctype"}},
};

// Keys in the shape's order (those present); ids collected.
bool well_formed(const doc::Json& j, std::set<std::string>& ids) {
  // The set of ids is shared through the whole recursion, so an id must be unique across the
  // document and not just within its own component.
  if (j.is_array()) {
    for (const auto& v : j) {
      if (!well_formed(v, ids)) return false;
    }
    return true;
  }
  if (!j.is_object()) return true;
  // A failed insert means the id was seen before. An id that is not a string would throw from get.
  if (const auto id = j.find("id"); id != j.end() && !ids.insert(id->get<std::string>()).second) {
    return false;
  }
  // Shapes missing from kShapes, such as image, skip the order check, but their ids and nested
  // values are still examined.
  if (const auto type = j.find("@ctype"); type != j.end()) {
    if (const auto shape = kShapes.find(type->get<std::string>()); shape != kShapes.end()) {
      // The position only moves forward. A quotation with id, layout, value and @ctype passes,
      // stepping over source and align; with value ahead of layout, the search for layout runs to
      // the end and fails. An unknown key fails the same way.
      std::size_t at = 0;
      for (auto it = j.begin(); it != j.end(); ++it) {
        while (at < shape->second.size() && shape->second[at] != it.key()) ++at;
        if (at == shape->second.size()) return false;
      }
    }
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!well_formed(it.value(), ids)) return false;
  }
  return true;
}

void editor_round(Generator& g, const std::string& body, std::uint64_t seed, long round) {
  // Resources for some mentions only: uploads fail.
  std::vector<doc::PlacedResource> resources;
  // Counts earlier mentions per picture, so a source that appears twice gets numbers 0 and 1 and
  // each resource belongs to one particular mention.
  std::map<std::string, int> mentions;
  int given = 0;
  std::set<std::string> missing;
  for (const auto& image : vl::text::markdown::images(vl::text::markdown::parse(body))) {
    const std::string source(vl::text::trim(image.url));
    const int n = mentions[source]++;
    // About two mentions in three get a resource; the same picture may have one for its first
    // mention and none for its second.
    if (g.below(3) != 0) {
      doc::UploadedImage uploaded;
      uploaded.domain = "https://d.example";
      uploaded.url = "/" + source;
      resources.push_back({source, n, doc::image_component(uploaded)});
      ++given;
    } else {
      // A set is enough because the message looked for below names the source only, not which
      // mention of it failed.
      missing.insert(source);
    }
  }
  const auto out = doc::build(body, resources, {}, doc::PlaceCard{"1234", "x", "", "", 37.5, 127.0},
                              {}, "https://map.example");
  int placed = 0;
  for (const auto& c : out.components) placed += c["@ctype"] == "image" ? 1 : 0;
  // The components and the reported count must both equal the resources handed in: with three
  // mentions and two uploads, both have to be 2.
  if (placed != given || out.images != given)
    broken("a photo placed other than once", seed, round, body);
  for (const auto& source : missing) {
    // Compares the whole message, so its wording and the trimmed source must match what build
    // writes; a change to the text there needs the same change here.
    if (std::find(out.dropped.begin(), out.dropped.end(), "사진 없음: " + source) ==
        out.dropped.end()) {
      broken("a missing photo not named", seed, round, body);
    }
  }
  std::set<std::string> ids;
  if (!well_formed(out.components, ids))
    broken("an id twice or a key out of order", seed, round, body);
  const auto html = vl::publish::naver::editor_html::convert(body);
  for (const auto& image : html.images) {
    // With four blocks, -1 to 3 are accepted. The cast keeps the comparison signed, since -1
    // compared with an unsigned size would become a huge number.
    if (image.after_block < -1 || image.after_block >= static_cast<int>(html.blocks.size())) {
      broken("an image planned after a block that is not there", seed, round, body);
    }
  }
}

// Runs the answer checks first, then draws a separate body that all the text readers and the
// editor document share. Moving or adding a draw changes what an existing seed produces from that
// point on.
void one_round(Generator& g, std::uint64_t seed, long round) {
  answer_round(g, seed, round);
  const std::string body = g.text(60);

  // The body form is a fixed point of itself.
  const auto joined = join_blocks(split_blocks(body));
  if (normalize(joined) != joined) broken("normalize is not idempotent", seed, round, body);
  // The results are dropped on purpose: these readers are only asked to get through any block
  // without crashing.
  for (const auto& block : split_blocks(body)) {
    (void)classify(block);
    (void)read_image(block);
    (void)is_safe_link(block);
  }
  const auto visible = visible_text(body);

  // Every unsupported number quotes the text at its span.
  const std::vector<std::string> sources = {g.text(20), g.text(20)};
  // Numbers count as known when they come from the sources or the place's own phone texts, all
  // drawn independently of the body, so many numbers in the body stay unknown.
  const auto known_numbers = known(sources, own_phones({g.text(10), g.text(10), g.text(10)}));
  for (const auto& hit : unknown_hits(visible, known_numbers)) {
    // Positions count code points and end is exclusive. In "가 5원" the text "5원" spans 2 to 4,
    // although it starts at byte 4. The order test comes first so that a reversed span never
    // reaches cp_substr.
    if (hit.end < hit.start || vl::text::cp_substr(visible, hit.start, hit.end - hit.start) !=
                                   std::string_view(hit.text)) {
      broken("fact hit does not quote its span", seed, round, visible);
    }
  }

  // Copied passages stand in the body where they say.
  for (const auto& p : copied_passages(body, {body.substr(0, body.size() / 2), sources[0]}, 8)) {
    if (vl::text::cp_substr(body, p.start, p.end - p.start) != std::string_view(p.text)) {
      broken("copied passage does not quote its span", seed, round, body);
    }
  }

  (void)find_cliches(body, {sources[1]});
  // Random text can still form a fixes answer, since kPieces holds braces, "paragraphs", "n" and
  // "text" along with the signs to join them.
  const auto fixes = parse_fixes(g.text(30));
  MendAsk ask;
  ask.numbers = {g.text(3)};
  ask.terms = {g.text(2)};
  ask.copied = {g.text(12)};
  const auto chosen = chosen_paragraphs(body, ask);
  (void)mend_values(body, ask, chosen);
  // The same chosen paragraphs that mend_values was given are passed on, so the fixes are applied
  // against one consistent selection.
  const auto mended = apply_fixes(body, chosen, fixes, {chosen.begin(), chosen.end()});
  if (normalize(mended.markdown) != mended.markdown) {
    broken("a mended body left the body form", seed, round, body);
  }
  (void)drop_numbers(body, ask.numbers);
  (void)drop_bare_labels(g.text(10), g.text(10));
  (void)keep_media(g.text(10), g.text(10));
  // Takes the body as drawn, not the mended one, so the editor document also meets text that was
  // never brought into the body form.
  editor_round(g, body, seed, round);
}

}  // namespace

int main(int argc, char** argv) {
  return vl::fuzz::run_rounds("form fuzz", argc, argv,
                              [](std::mt19937_64& rng, const vl::fuzz::Round& round) {
                                Generator g{rng};
                                // Seed and round number are handed down because the local broken
                                // prints them itself instead of reporting through the Round
                                // object.
                                one_round(g, round.seed, round.number);
                              });
}
