/*
 * Finds candidate places by opening the pack's search addresses one after another until one gives
 * results. find_places() runs the job on a new page, and search() goes through listen(),
 * goto_url() and wait_outcome() for each address before read_rows() takes the links out of the
 * page. A blocked page ends the search at once by SearchError, while a slow or empty one lets the
 * next address be tried. find_places() decides whether the page stays open and turns SearchError
 * into the EngineError shown to the owner.
 */
#include "crawl/search.hpp"

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "publish/artifacts.hpp"
#include "publish/background_page.hpp"
#include "publish/browser_session.hpp"
#include "publish/selector_pack.hpp"
#include "publish/window.hpp"
#include "text/number.hpp"
#include "text/space.hpp"

namespace vl::crawl {

namespace {

constexpr log::Logger search_log("vellora.crawl");
using json = nlohmann::json;

constexpr std::string_view kTraceJob = "place-search";

// One pass over the result links: each place once, its row's leaf texts one element at a time
// (the row's text as lines glues the name and the business type together).
constexpr std::string_view kRowsScript = R"JS((arg) => {
  const out = [];
  const seen = new Set();
  const idPattern = /(?:^|\/)[a-z]+\/([0-9]{4,})/;
  const itemTag = String(arg.itemTag || 'li').toUpperCase();
  for (const sel of arg.selectors) {
    let links;
    try { links = document.querySelectorAll(sel); } catch (e) { continue; }
    for (const a of links) {
      if (out.length >= arg.limit) return out;
      const href = a.getAttribute('href') || a.href || '';
      const m = idPattern.exec(href);
      if (!m || seen.has(m[1])) continue;
      seen.add(m[1]);
      let row = a;
      for (let p = a; p; p = p.parentElement) {
        if (p.tagName === itemTag) { row = p; break; }
      }
      const leaves = [];
      for (const el of row.querySelectorAll('*')) {
        if (leaves.length >= arg.maxLeaves) break;
        if (el.children.length > 0 || el.tagName === 'A') continue;
        const cls = el.getAttribute('class') || '';
        if (arg.blindClass && cls.includes(arg.blindClass)) continue;
        const t = (el.textContent || '').trim();
        if (t) leaves.push(t);
      }
      out.push({href: String(href), leaves: leaves});
    }
  }
  return out;
})JS";

// A missing or null entry gives the fallback, so a pack may leave out any key read through here. A
// present value of the wrong type is returned as it is and sorted out by texts_of() or text_or().
json search_mapping(const publish::SelectorPack& pack, std::string_view key, json fallback) {
  try {
    const auto v = pack.mapping("search", key);
    if (!v.is_null()) return json(v);
  } catch (const publish::SelectorError&) {
    // The default below.
  }
  return fallback;
}

std::vector<std::string> texts_of(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& t : v) {
    if (t.is_string() && !t.get_ref<const std::string&>().empty())
      out.push_back(t.get<std::string>());
  }
  return out;
}

std::string text_or(const json& v, std::string_view fallback) {
  if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
  return std::string(fallback);
}

std::vector<Row> read_rows(PlaceReader& reader, const publish::SelectorPack& pack) {
  json selectors = json::array();
  // Order matters: the script applies its limit over all selectors together, so links of earlier
  // candidates fill the five places first.
  for (const auto& c : pack.candidates("search.resultLink")) selectors.push_back(c);
  const json arg = {
      {"selectors", selectors},
      {"itemTag", text_or(search_mapping(pack, "itemTag", "li"), "li")},
      {"blindClass", text_or(search_mapping(pack, "blindClass", "place_blind"), "place_blind")},
      {"limit", kMaxCandidates},
      {"maxLeaves", kMaxLeaves}};
  std::vector<Row> rows;
  json got;
  try {
    got = reader.evaluate(kRowsScript, arg);
  } catch (const browser::BrowserError& e) {
    // A failed script gives no rows, just as a page without results does; a lost browser has to
    // stop the whole search.
    if (publish::is_browser_gone(e)) throw;
    return rows;
  }
  if (!got.is_array()) return rows;
  for (const auto& r : got) {
    if (!r.is_object()) continue;
    const auto href = r.find("href");
    if (href == r.end() || !href->is_string()) continue;
    // The script accepts 4 or more digits but place_id_of() at most 20, so the id can be empty
    // here; such rows are passed on like the others.
    Row row{place_id_of(href->get_ref<const std::string&>()), {}};
    const auto leaves = r.find("leaves");
    if (leaves != r.end()) {
      for (const auto& l : texts_of(*leaves)) {
        if (row.leaves.size() >= static_cast<std::size_t>(kMaxLeaves)) break;
        row.leaves.push_back(l);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string api_pattern(const publish::SelectorPack& pack, const PlaceOrigins& origins) {
  return text_or(search_mapping(pack, "apiPattern", json()), origins.place + "/graphql");
}

}  // namespace

SearchOutcome wait_outcome(PlaceReader& reader, const publish::SelectorPack& pack,
                           const Timings& timings) {
  const auto blocked_texts = texts_of(search_mapping(pack, "blockedTexts", json::array()));
  const auto start = reader.now();
  while (true) {
    // Links are looked for first, so a page that shows results counts as found even if a 405 or a
    // blocked text is there too.
    if (reader.has_any("search.resultLink")) return SearchOutcome::found;
    const ApiState api = reader.api_state();
    if (api.blocked || reader.shows_any(blocked_texts)) {
      throw SearchError(SearchFailure::blocked, "security check shown");
    }
    // Only a completed answer lets the page say "nothing": a failed or missing one is slowness.
    if (api.answered > 0 && api.pending == 0 && api.last_answer &&
        reader.now() - *api.last_answer >= timings.settle) {
      // With settle at 1500 ms and the last answer at 3.0 s, this is reached at 4.5 s at the
      // earliest. A request still pending or another answer in between puts it off, which gives
      // the page time to draw its links.
      return SearchOutcome::empty;
    }
    // Tested after the other checks, so even a zero budget gets one full look at the page.
    if (reader.now() - start >= timings.search_budget) return SearchOutcome::slow;
    reader.pause(timings.poll);
  }
}

std::vector<Candidate> search(PlaceReader& reader, const publish::SelectorPack& pack,
                              const PlaceOrigins& origins, std::string_view query_in,
                              const Timings& timings) {
  const std::string query = text::collapse_space(query_in);
  if (query.empty()) return {};
  const auto noise = texts_of(search_mapping(pack, "noise", json::array()));
  const auto address_keys = texts_of(search_mapping(pack, "addressKeys", json::array()));
  const std::string pattern = api_pattern(pack, origins);
  bool slow = false;
  for (const auto& url : urls(pack, "search", {{"query", encoded_query(query)}}, origins)) {
    // Resets the counters for each address; without it, an answer to the previous search could
    // make this page pass for empty. It has to come before goto_url(), or requests made during the
    // load would fall into the ignored baseline.
    reader.listen(origins.place, pattern);
    const auto start = reader.now();
    reader.goto_url(url);
    const SearchOutcome outcome = wait_outcome(reader, pack, timings);
    const double seconds = std::chrono::duration<double>(reader.now() - start).count();
    search_log.info("후보 검색", {{"query", query},
                                  {"url", without_query(url)},
                                  {"outcome", to_text(outcome)},
                                  {"seconds", text::round_half_even(seconds, 1)}});
    if (outcome == SearchOutcome::slow) {
      slow = true;
      continue;
    }
    if (outcome != SearchOutcome::found) continue;
    auto found = rows_to_candidates(read_rows(reader, pack), noise, query);
    if (!found.empty())
      return with_addresses(std::move(found), reader.answers(), address_keys, query);
  }
  // One slow page is enough to withhold the empty answer: slow then empty raises slow, because the
  // slow page might have had results. An empty list is returned when no page was slow and none
  // gave candidates.
  if (slow) throw SearchError(SearchFailure::slow, "no search page answered in time");
  return {};
}

std::vector<Candidate> find_places(publish::BrowserSession& session, std::string_view query_in,
                                   const Timings& timings) {
  const std::string query = text::collapse_space(query_in);
  const publish::SelectorPack pack = publish::load_default("naver_place");
  const PlaceOrigins origins = PlaceOrigins::configured();
  try {
    return session.run(
        [pack, origins, query, timings](browser::Browser& b) {
          browser::Page page = b.new_page();
          publish::tuck_away(page);
          PageReader reader(page, pack, timings);
          bool keep_open = false;
          try {
            auto found = search(reader, pack, origins, query, timings);
            // The trace is taken while the page is still open; an empty result is a normal return
            // and not an error.
            if (found.empty()) publish::artifacts::capture(page, kTraceJob, "empty");
            page.close();
            return found;
          } catch (const SearchError& e) {
            if (e.kind == SearchFailure::blocked) {
              publish::artifacts::capture(page, kTraceJob, "blocked");
              // The owner passes the check in this very page.
              publish::for_login(page);
              keep_open = true;
            } else {
              publish::artifacts::capture(page, kTraceJob, "slow");
            }
            if (!keep_open) page.close();
            throw;
          } catch (...) {
            // Navigation errors and a lost browser arrive here. A plain page.close() could throw
            // an exception of its own in place of the one being passed on.
            publish::close_quietly(page);
            throw;
          }
        },
        timings.candidates, true);
  } catch (const SearchError& e) {
    if (e.kind == SearchFailure::blocked) {
      throw EngineError("places.blocked",
                        "네이버가 보안 확인을 요청했습니다. 앞으로 띄운 크롬 창에서 확인을 마치신 "
                        "뒤 다시 [장소 찾기] 를 눌러 주세요.",
                        409);
    }
    throw EngineError("places.slow",
                      "네이버 지도가 응답하지 않습니다. 인터넷 연결을 확인하시고 잠시 뒤 다시 "
                      "[장소 찾기] 를 눌러 주세요.",
                      504);
  } catch (const publish::SelectorError& e) {
    // Reached when the pack lacks something the search cannot do without, such as the "search"
    // entry under "urls".
    throw publish::selectors_missing(e);
  }
}

}  // namespace vl::crawl
