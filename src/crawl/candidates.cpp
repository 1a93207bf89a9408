/*
 * Turns rows of place search results into a short list of candidates, each with a name, a hint and
 * a suggested search keyword. rows_to_candidates takes the name from a row's first text leaf, the
 * hint from later leaves and the keyword from name, hint and query. with_addresses can then fill
 * in hints that lack an address, looking places up by id in JSON answers, and recomputes the
 * keyword since it depends on the hint. No state is kept between calls apart from the compiled
 * patterns.
 */
#include "crawl/candidates.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "crawl/place_urls.hpp"
#include "crawl/timings.hpp"
#include "text/join.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::crawl {

namespace {

constexpr std::string_view kHintJoin = " · ";
constexpr std::size_t kMaxTypeLength = 12;
constexpr int kMaxAnswerDepth = 64;

const text::Regex& number_leaf() {
  // Matches a leaf that is nothing but a figure, with or without its label: "4.5" or "리뷰 1,234".
  static const text::Regex r("^(?:(?:별점|리뷰)\\s*)?[0-9.,]+$");
  return r;
}

const text::Regex& review_leaf() {
  // Not anchored at the end, so it also catches counts with text after them, such as "리뷰 12개".
  static const text::Regex r("^리뷰\\s*[0-9]");
  return r;
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& x : list) {
    if (x == s) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += kHintJoin;
    out += p;
  }
  return out;
}

// An id as the search answers write it: text, or a whole number.
std::string id_text(const nlohmann::json& v) {
  if (v.is_string()) return std::string(text::trim(v.get_ref<const std::string&>()));
  if (v.is_number_integer()) return v.dump();
  return "";
}

void collect_addresses(const nlohmann::json& node, const std::vector<std::string>& keys,
                       std::map<std::string, std::string>& found, int depth) {
  // Bounds the recursion, so a deeply nested answer cannot exhaust the stack; what lies deeper is
  // ignored.
  if (depth > kMaxAnswerDepth) return;
  if (node.is_object()) {
    const auto id_it = node.find("id");
    if (id_it != node.end()) {
      const std::string id = id_text(*id_it);
      // The first address found for an id wins over later ones.
      if (!id.empty() && !found.count(id)) {
        std::vector<std::string> parts;
        // Parts follow the order of `keys`, not the order in the JSON; missing, non-text and blank
        // values are left out.
        for (const auto& k : keys) {
          const auto v = node.find(k);
          if (v == node.end() || !v->is_string()) continue;
          const auto t = text::trim(v->get_ref<const std::string&>());
          if (!t.empty()) parts.emplace_back(t);
        }
        // Nothing is stored without a part, so a later object with the same id can still supply
        // the address.
        if (!parts.empty()) found[id] = text::join(parts, " ");
      }
    }
    // Descends even into an object that had an id, as further places may be nested inside.
    for (const auto& [k, v] : node.items()) collect_addresses(v, keys, found, depth + 1);
  } else if (node.is_array()) {
    for (const auto& v : node) collect_addresses(v, keys, found, depth + 1);
  }
}

}  // namespace

bool looks_like_address(std::string_view text) {
  // Finds 시, 도 or 구 followed by a space, as in "서울시 강남구".
  static const text::Regex kRegion("[가-힣]*[시도구] ");
  // Needs the 동 part at the end of the text: "역삼동" or "성수동2가".
  static const text::Regex kTown("[가-힣]*동[0-9]*가?$");
  return kRegion.search(text) || kTown.search(text);
}

std::string hint_of(const std::vector<std::string>& leaves, const std::vector<std::string>& noise) {
  std::vector<std::string> kept;
  // Leaf 0 is the name, so the search starts at 1 and stops once two leaves are kept.
  for (std::size_t i = 1; i < leaves.size() && kept.size() < 2; ++i) {
    const std::size_t position = i - 1;
    const std::string leaf(text::trim(leaves[i]));
    if (leaf.empty() || contains(noise, leaf) || number_leaf().search(leaf) ||
        review_leaf().search(leaf)) {
      continue;
    }
    // Just the leaf right after the name may pass as a type, by being short; later ones must look
    // like an address. {"국수집", "한식", "4.5", "서울시 강남구"} gives "한식 · 서울시 강남구". If that first leaf is
    // skipped, the next does not take over its role.
    const bool type = position == 0 && text::cp_len(leaf) <= kMaxTypeLength;
    if (type || looks_like_address(leaf)) {
      if (!contains(kept, leaf)) kept.push_back(leaf);
    }
  }
  return joined(kept);
}

// Tries sources of an area name in order: the branch in the name, the hint, then the query. The
// first that fits is put before the name.
std::string suggest_keyword(std::string_view name_in, std::string_view hint,
                            std::string_view query) {
  std::string name = text::collapse_space(name_in);
  // Brand and branch only when white space parts them: a single word ending in 점 gives no
  // reliable cut, and cutting after its first letter would name no area at all.
  static const text::Regex kBranch("^(.+?)\\s+([가-힣A-Za-z0-9]+)점$");
  static const text::Regex kNotArea("^(?:직영|총본|[0-9]+호)$");
  if (const auto m = kBranch.find(name)) {
    const std::string area(m->text(2));
    // "국수집 강남점" splits into "국수집" and "강남" and gives "강남 국수집". In "국수집 본점" the area would be "본",
    // a single letter, so it goes on to the suffix step.
    if (text::cp_len(area) >= 2 && !kNotArea.search(area)) {
      return area + " " + std::string(text::trim(m->text(1)));
    }
  }
  static const text::Regex kSuffix("\\s*(?:본|직영|총본|[0-9]+호)점$");
  // Drops a branch suffix that names no area, so "국수집 본점" becomes "국수집". A match at position 0 is
  // left alone, since cutting it would empty the name.
  if (const auto m = kSuffix.find(name); m && m->start() > 0) {
    name = std::string(text::trim(std::string_view(name).substr(0, m->start())));
  }
  // Captures a whole word ending in 동 or 역 and leaves trailing digits out: "성수동2가" yields "성수동".
  // The lookarounds keep it from matching inside a longer Korean word.
  static const text::Regex kHintArea("(?<![가-힣])([가-힣]*[동역])(?:[0-9]+가?)?(?![가-힣])");
  for (const auto& m : kHintArea.find_all(hint)) {
    const std::string area(m.text(1));
    // An area already in the name would only repeat it, so the next match is tried.
    if (name.find(area) == std::string::npos) return area + " " + name;
  }
  for (const auto& word : text::words(query)) {
    if (name.find(word) == std::string::npos) return word + " " + name;
  }
  return name;
}

std::vector<Candidate> rows_to_candidates(const std::vector<Row>& rows,
                                          const std::vector<std::string>& noise,
                                          std::string_view query) {
  std::vector<Candidate> out;
  std::set<std::string> taken;
  for (const auto& row : rows) {
    if (out.size() >= static_cast<std::size_t>(kMaxCandidates)) break;
    if (!valid_place_id(row.place_id) || taken.count(row.place_id)) continue;
    if (row.leaves.empty()) continue;
    const std::string name = text::collapse_space(row.leaves.front());
    if (name.empty()) continue;
    // Marked as taken just after the name check, so a row without a usable name does not block a
    // later row with the same id.
    taken.insert(row.place_id);
    Candidate c{row.place_id, name, hint_of(row.leaves, noise), ""};
    c.keyword = suggest_keyword(c.name, c.hint, query);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<Candidate> with_addresses(std::vector<Candidate> candidates,
                                      const std::vector<nlohmann::json>& answers,
                                      const std::vector<std::string>& address_keys,
                                      std::string_view query) {
  if (answers.empty() || address_keys.empty()) return candidates;
  std::map<std::string, std::string> found;
  for (const auto& a : answers) collect_addresses(a, address_keys, found, 0);
  for (auto& c : candidates) {
    const auto it = found.find(c.place_id);
    // A hint that already shows an address keeps it, and its keyword stays unchanged.
    if (it == found.end() || looks_like_address(c.hint)) continue;
    // joined skips empty parts, so an empty hint becomes the address alone, without a leading
    // separator.
    c.hint = joined({c.hint, it->second});
    c.keyword = suggest_keyword(c.name, c.hint, query);
  }
  return candidates;
}

}  // namespace vl::crawl
