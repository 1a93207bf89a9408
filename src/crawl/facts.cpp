/*
 * Extracts place facts from the JSON state of a page, using key names supplied by a mapping, and
 * decides whether a snapshot holds enough to write from. Small helpers treat an absent or wrongly
 * typed value as empty, so one odd field does not cost the others. Name, address and similar
 * fields come from the place's own node, while menus, hours and description come from a query
 * entry matched by place id, with a second source for menus. Separate functions count words in
 * review texts and check the finished snapshot.
 */
#include "crawl/facts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "crawl/place_urls.hpp"
#include "crawl/timings.hpp"
#include "text/number.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::crawl {

namespace {

constexpr log::Logger facts_log("vellora.crawl");
using json = nlohmann::json;

constexpr std::string_view kStopWords[] = {
    "가게",   "가격",   "거기",   "그곳",   "내가",   "내일",   "너무",   "느낌",    "다음",
    "때문",   "리뷰",   "방문",   "사진",   "생각",   "시간",   "약간",   "어제",    "여기",
    "오늘",   "완전",   "우리",   "이곳",   "이번",   "저기",   "저희",   "정도",    "정말",
    "제가",   "조금",   "지난",   "직원",   "진짜",   "같아요", "그래서", "그리고",  "사장님",
    "없어요", "있어요", "재방문", "좋아요", "하지만", "합니다", "했어요", "먹었어요"};
constexpr std::string_view kPageWords[] = {
    "공유", "답글",   "댓글",   "번역",   "삭제",   "수정",   "신고",     "이전",      "접기",
    "차단", "더보기", "자세히", "팔로우", "팔로잉", "펼치기", "전체보기", "다음페이지"};
// Counted in code points, so 12 means twelve syllables and not twelve bytes.
constexpr std::size_t kMaxKeywordLength = 12;

// A single string becomes a list of one. A missing key or a value of another type gives an empty
// list, and non-string elements are dropped, so callers can loop without checks.
std::vector<std::string> key_list(const StateMapping& mapping, std::string_view key) {
  std::vector<std::string> out;
  const auto it = mapping.find(std::string(key));
  if (it == mapping.end()) return out;
  if (it->is_string()) {
    out.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    for (const auto& k : *it) {
      if (k.is_string()) out.push_back(k.get<std::string>());
    }
  }
  return out;
}

// For settings that take one key: of an array only the first string counts, and the fallback
// applies only when the list is empty.
std::string one_key(const StateMapping& mapping, std::string_view key, std::string_view fallback) {
  const auto list = key_list(mapping, key);
  return list.empty() ? std::string(fallback) : list.front();
}

// A scalar as trimmed text; "" for null, booleans, objects and arrays.
std::string scalar_text(const json& v) {
  if (v.is_string()) return std::string(text::trim(v.get_ref<const std::string&>()));
  if (v.is_number()) return v.dump();
  return "";
}

// Null for a missing key and also for a node that is not an object, which lets callers step
// through the state without testing each level. The pointer refers into the node and lives only as
// long as it does.
const json* member(const json& node, std::string_view key) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(key);
  return it == node.end() ? nullptr : &*it;
}

// The first key whose value is present and non-empty: a null under one key falls through.
std::string first_filled(const json& node, const std::vector<std::string>& keys) {
  for (const auto& k : keys) {
    const json* v = member(node, k);
    if (!v) continue;
    std::string t = scalar_text(*v);
    if (!t.empty()) return t;
  }
  return "";
}

// Takes a JSON number or a string that is a number from end to end: "37.5" gives 37.5, while
// "37.5N" gives nothing because the parse stops before the end.
std::optional<double> number_of(const json* v) {
  if (!v) return std::nullopt;
  double d = 0;
  if (v->is_number()) {
    d = v->get<double>();
  } else if (v->is_string()) {
    const std::string t(text::trim(v->get_ref<const std::string&>()));
    if (t.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // from_chars also accepts "inf" and "nan", which are no use as coordinates.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Entries of ROOT_QUERY under the detail prefix, each an object.
std::vector<std::pair<std::string, const json*>> detail_entries(const json& state,
                                                                const StateMapping& mapping) {
  std::vector<std::pair<std::string, const json*>> out;
  const std::string prefix = one_key(mapping, "detailQueryPrefix", "");
  const json* root = member(state, "ROOT_QUERY");
  // An empty prefix would match every key, so it counts as no configuration.
  if (prefix.empty() || !root || !root->is_object()) return out;
  for (const auto& [k, v] : root->items()) {
    if (k.starts_with(prefix) && v.is_object()) out.emplace_back(k, &v);
  }
  return out;
}

const json& empty_node() {
  static const json e = json::object();
  return e;
}

// The entry whose key names this place, else an empty node: the first entry can be a nearby
// place's, carried in the same state.
const json& detail_node(const json& state, std::string_view place_id, const StateMapping& mapping) {
  // The quotes on both sides make the match exact: the argument for place 123 does not match
  // "id":"1234", nor a longer argument name that ends in id.
  const std::string argument = "\"id\":\"" + std::string(place_id) + "\"";
  for (const auto& [k, v] : detail_entries(state, mapping)) {
    // White space is removed from the key first, so "id": "123" and "id":"123" both match. The
    // pointer leads into the state, not into the temporary list, so the returned reference
    // outlives the loop.
    if (text::without_space(k).find(argument) != std::string::npos) return *v;
  }
  return empty_node();
}

// An entry without a name is no menu item; one without a price is kept.
std::optional<contract::MenuItem> menu_of(const json& node, const StateMapping& mapping) {
  if (!node.is_object()) return std::nullopt;
  contract::MenuItem item;
  item.name = first_filled(node, key_list(mapping, "menuName"));
  if (item.name.empty()) return std::nullopt;
  for (const auto& k : key_list(mapping, "menuPrice")) {
    const json* v = member(node, k);
    // A null price falls through to the next key, but the first value that is not null settles it,
    // even when its text comes out empty.
    if (!v || v->is_null()) continue;
    const std::string raw =
        v->is_object() ? first_filled(*v, key_list(mapping, "menuPriceText")) : scalar_text(*v);
    item.price = format_price(raw);
    break;
  }
  return item;
}

std::vector<contract::MenuItem> current_menus(const json& state, const json& detail,
                                              const StateMapping& mapping) {
  std::vector<contract::MenuItem> out;
  const json* at = &detail;
  const auto path = key_list(mapping, "menuListPath");
  if (path.empty()) return out;
  // Walks down one key per step and gives up at the first missing level. An empty path is refused
  // above, or the detail node itself would be taken for the list.
  for (const auto& step : path) {
    at = member(*at, step);
    if (!at) return out;
  }
  if (!at->is_array()) return out;
  for (const auto& ref : *at) {
    if (out.size() >= static_cast<std::size_t>(kMenuLimit)) break;
    // List elements are references: the string under __ref is a key at the top level of the state,
    // where the item itself lies. References that lead nowhere are skipped and do not count
    // towards the limit.
    const json* name = member(ref, "__ref");
    if (!name || !name->is_string()) continue;
    const json* node = member(state, name->get_ref<const std::string&>());
    if (!node) continue;
    if (auto m = menu_of(*node, mapping)) out.push_back(std::move(*m));
  }
  return out;
}

// Finds menu items by their key at the top level of the state, without a detail entry; read uses
// it only when current_menus gives nothing.
std::vector<contract::MenuItem> older_menus(const json& state, std::string_view place_id,
                                            const StateMapping& mapping) {
  const std::string tmpl = one_key(mapping, "menuKeyPrefix", "");
  if (tmpl.empty() || place_id.empty() || !state.is_object()) return {};
  const std::string prefix = fill(tmpl, {{"placeId", std::string(place_id)}});
  // At most nine digits, so the stoll below cannot overflow. A longer number does not match, and
  // the item keeps its place of arrival.
  static const text::Regex kNumber("_([0-9]{1,9})$");
  struct Entry {
    long long order;
    contract::MenuItem item;
  };
  std::vector<Entry> found;
  long long arrival = 0;
  for (const auto& [k, v] : state.items()) {
    if (!k.starts_with(prefix) || !v.is_object()) continue;
    // "Menu:123" must not take the menus of place 1234.
    if (k.size() > prefix.size() && prefix.back() >= '0' && prefix.back() <= '9' &&
        k[prefix.size()] >= '0' && k[prefix.size()] <= '9') {
      continue;
    }
    // Counted before the name check, so a nameless entry still uses up a position.
    const long long position = arrival++;
    auto m = menu_of(v, mapping);
    if (!m) continue;
    long long order = position;
    // The number at the end of the key decides the order, because a JSON object iterates by key
    // text: there "_10" comes before "_2", while 10 and 2 sort the right way round.
    if (const auto n = kNumber.find(k)) order = std::stoll(std::string(n->text(1)));
    found.push_back({order, std::move(*m)});
  }
  // Stable, so items with equal order stay as they were met. The limit is applied after sorting;
  // applied earlier, it would keep the first keys by text instead of the first menus.
  std::stable_sort(found.begin(), found.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  std::vector<contract::MenuItem> out;
  for (auto& e : found) {
    if (out.size() >= static_cast<std::size_t>(kMenuLimit)) break;
    out.push_back(std::move(e.item));
  }
  return out;
}

// Flattens all groups into one list with one line per day, such as "11:00 - 21:00".
std::vector<contract::BusinessHour> hours_of(const json& detail, const StateMapping& mapping) {
  std::vector<contract::BusinessHour> out;
  std::set<std::string> days;
  const json* list = member(detail, one_key(mapping, "hoursList", "newBusinessHours"));
  if (!list || !list->is_array()) return out;
  const std::string days_key = one_key(mapping, "hoursDays", "businessHours");
  const std::string day_key = one_key(mapping, "hoursDay", "day");
  const std::string time_key = one_key(mapping, "hoursTime", "businessHours");
  const std::string start_key = one_key(mapping, "hoursStart", "start");
  const std::string end_key = one_key(mapping, "hoursEnd", "end");
  for (const auto& group : *list) {
    const json* entries = member(group, days_key);
    if (!entries || !entries->is_array()) continue;
    for (const auto& e : *entries) {
      if (out.size() >= static_cast<std::size_t>(kHoursLimit)) return out;
      const json* day = member(e, day_key);
      const json* span = member(e, time_key);
      if (!day || !span) continue;
      const std::string d = scalar_text(*day);
      const json* start = member(*span, start_key);
      const json* end = member(*span, end_key);
      const std::string s = start ? scalar_text(*start) : "";
      const std::string f = end ? scalar_text(*end) : "";
      // An entry needs day, start and end, and the first complete one for a day wins. A day is
      // recorded only once accepted, so an incomplete entry does not block a later complete one.
      if (d.empty() || s.empty() || f.empty() || days.count(d)) continue;
      days.insert(d);
      out.push_back({d, s + " - " + f});
    }
  }
  return out;
}

}  // namespace

std::optional<double> parse_rating(std::string_view t) {
  static const text::Regex kNumber("[0-9]+(?:\\.[0-9]+)?");
  const auto m = kNumber.find(t);
  if (!m) return std::nullopt;
  const std::string s(m->text());
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  // Only the first number is judged: "4.52" passes, while "10" gives nothing instead of being cut
  // down to 5.
  if (d < 0 || d > 5) return std::nullopt;
  return d;
}

// Skips everything but digits, so "1,234" gives 1234.
std::int64_t parse_count(std::string_view t) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') continue;
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. The largest value ends in 7:
    // after its other digits a 7 still fits, and an 8 gives kMax.
    if (n > (kMax - digit) / 10) return kMax;
    n = n * 10 + digit;
  }
  return n;
}

// Drops commas first, so grouped and plain digits take the same path. A text with anything else in
// it, such as "시가", comes back trimmed with its own commas intact.
std::string format_price(std::string_view raw) {
  std::string s;
  for (const char c : raw) {
    if (c != ',') s += c;
  }
  s = std::string(text::trim(s));
  if (s.empty()) return s;
  const bool digits = std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return std::string(text::trim(raw));
  // Thousands separators by hand: a price board may carry more digits than a long long.
  std::string body = s.substr(std::min(s.find_first_not_of('0'), s.size() - 1));
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three. "0012000" is first
    // stripped to "12000"; at i = 2 three digits remain, giving "12,000원". A text of zeros keeps
    // its last one and gives "0원".
    if (i > 0 && (body.size() - i) % 3 == 0) out += ',';
    out += body[i];
  }
  return out + "원";
}

// Adds up six yes-or-no tests, so the result lies in 0 to 6; a long menu counts as much as a
// single item.
std::int64_t count_filled(std::string_view name, std::string_view address,
                          std::string_view category, std::string_view phone,
                          const std::vector<contract::MenuItem>& menus,
                          const std::vector<contract::BusinessHour>& hours) {
  return !name.empty() + !address.empty() + !category.empty() + !phone.empty() + !menus.empty() +
         !hours.empty();
}

PlaceFacts read(const json& state, std::string_view place_id, const StateMapping& mapping) {
  PlaceFacts f;
  if (!valid_place_id(place_id) || !state.is_object()) {
    facts_log.warning(
        "상세 노드를 찾지 못했다",
        {{"placeId", place_id},
         {"stateKeys", static_cast<std::int64_t>(state.is_object() ? state.size() : 0)}});
    return f;
  }
  // The key is built from the pack's template with the id filled in, so the node is looked up
  // directly and not searched for.
  const std::string node_key =
      fill(one_key(mapping, "detailKey", ""), {{"placeId", std::string(place_id)}});
  const json* place = member(state, node_key);
  if (!place || !place->is_object()) {
    facts_log.warning(
        "상세 노드를 찾지 못했다",
        {{"placeId", place_id}, {"stateKeys", static_cast<std::int64_t>(state.size())}});
    return f;
  }
  f.name = first_filled(*place, key_list(mapping, "name"));
  f.category = first_filled(*place, key_list(mapping, "category"));
  f.address = first_filled(*place, key_list(mapping, "address"));
  f.phone = first_filled(*place, key_list(mapping, "phone"));
  f.directions = first_filled(*place, key_list(mapping, "directions"));
  // Numbers and texts take the same route: first_filled writes a JSON number out as text, and the
  // parser reads it back.
  f.rating = parse_rating(first_filled(*place, key_list(mapping, "rating")));
  f.review_count = parse_count(first_filled(*place, key_list(mapping, "reviewCount")));
  if (const json* c = member(*place, one_key(mapping, "coordinate", "coordinate"))) {
    const auto lat = number_of(member(*c, one_key(mapping, "coordinateLatitude", "y")));
    const auto lng = number_of(member(*c, one_key(mapping, "coordinateLongitude", "x")));
    // Each coordinate is checked alone, so one out of range stays unset without dropping the
    // other.
    if (lat && std::abs(*lat) <= 90) f.latitude = lat;
    if (lng && std::abs(*lng) <= 180) f.longitude = lng;
  }
  // Menus, hours and the introduction come only from the entry of this place.
  const json& detail = detail_node(state, place_id, mapping);
  f.menus = current_menus(state, detail, mapping);
  // The older form is a fallback only; the two lists are never merged, which could show a dish
  // twice.
  if (f.menus.empty()) f.menus = older_menus(state, place_id, mapping);
  f.business_hours = hours_of(detail, mapping);
  if (const json* d = member(detail, one_key(mapping, "description", "description"));
      d && d->is_string()) {
    f.description = std::string(text::trim(d->get_ref<const std::string&>()));
  }
  return f;
}

// Counts whole runs of Hangul, with no stemming: "국수가" and "국수는" are two words. Occurrences count,
// not reviews, so a word used twice in one text already reaches the default minimum of 2.
std::vector<std::string> review_keywords(const std::vector<std::string>& texts, int limit,
                                         int min_count) {
  static const text::Regex kRun("[가-힣]{2,}");
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (const auto& t : texts) {
    for (const auto& m : kRun.find_all(t)) {
      const std::string w(m.text());
      if (text::cp_len(w) > kMaxKeywordLength) continue;
      if (std::find(std::begin(kStopWords), std::end(kStopWords), w) != std::end(kStopWords) ||
          std::find(std::begin(kPageWords), std::end(kPageWords), w) != std::end(kPageWords)) {
        continue;
      }
      // Notes each word once, at its first appearance; the map alone would lose that order.
      if (counts[w]++ == 0) order.push_back(w);
    }
  }
  // Most frequent first, and the stable sort leaves ties in order of first appearance.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return counts[a] > counts[b];
  });
  std::vector<std::string> out;
  for (const auto& w : order) {
    if (static_cast<int>(out.size()) >= limit) break;
    if (counts[w] >= min_count) out.push_back(w);
  }
  return out;
}

// Name and address are both required, however many other fields are filled; the count is the one
// stored in the snapshot and is not worked out again here.
bool grounded(const contract::PlaceSnapshot& s) {
  return !s.place_name.empty() && !s.address.empty() && s.filled_fields >= kMinFilledFields;
}

void require_grounded(const contract::PlaceSnapshot& s) {
  if (grounded(s)) return;
  std::string detail = "채워진 항목 " + std::to_string(s.filled_fields) + "개";
  std::vector<std::string> missing;
  if (s.place_name.empty()) missing.emplace_back("장소 이름");
  if (s.address.empty()) missing.emplace_back("주소");
  if (!missing.empty()) {
    detail += ", 못 찾은 것: ";
    // Names only the two required fields, for example "채워진 항목 2개, 못 찾은 것: 주소". When both are
    // present and just the count is too low, the list is left out.
    for (std::size_t i = 0; i < missing.size(); ++i) detail += (i ? ", " : "") + missing[i];
  }
  throw EngineError("crawl.insufficient_evidence",
                    "'" + s.query +
                        "' 의 장소 정보를 충분히 찾지 못해 글을 쓰지 않았습니다. [새 글] 에서 "
                        "[장소 찾기] 로 장소를 고르시거나, '장소 없는 글' 로 써 주세요.",
                    400, detail);
}

}  // namespace vl::crawl
