/*
 * Recognises numeric place ids in links and builds page addresses from the pack's URL templates.
 * urls() gathers the templates of a key, adds the two origins to the caller's values, has fill()
 * substitute them and drops each result that leaves both origins. Values are inserted exactly as
 * given, so free text has to pass through encoded_query() before it becomes a value.
 */
#include "crawl/place_urls.hpp"

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/log.hpp"
#include "publish/naver_urls.hpp"
#include "publish/selector_pack.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"

namespace vl::crawl {

namespace {

constexpr log::Logger place_urls_log("vellora.crawl");

}  // namespace

PlaceOrigins PlaceOrigins::configured() {
  const auto o = publish::naver::Origins::from(process_settings());
  return {o.place, o.map};
}

bool valid_place_id(std::string_view id) {
  if (id.size() < 4 || id.size() > 20) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string place_id_of(std::string_view href) {
  // The digit run is matched whole, so one of 25 digits is rejected by valid_place_id() below
  // instead of being cut to a shorter, wrong id. From "/restaurant/1234567/home" the result is
  // "1234567".
  static const text::Regex kId("(?:^|/)[a-z]+/([0-9]{4,})");
  const auto m = kId.find(href);
  if (!m) return "";
  const std::string id(m->text(1));
  return valid_place_id(id) ? id : "";
}

std::string fill(std::string_view tmpl,
                 const std::map<std::string, std::string, std::less<>>& values) {
  std::string out;
  out.reserve(tmpl.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    if (tmpl[i] == '{') {
      const auto close = tmpl.find('}', i + 1);
      if (close != std::string_view::npos) {
        const auto it = values.find(tmpl.substr(i + 1, close - i - 1));
        if (it != values.end()) {
          out += it->second;
          i = close + 1;
          continue;
        }
      }
    }
    // An unclosed brace or an unknown name also ends up here, and one character is copied before
    // the scan resumes. In "{a{query}" the name "a{query" is unknown, so "{a" is copied and
    // "{query}" is then filled.
    out += tmpl[i++];
  }
  return out;
}

std::vector<std::string> urls(const publish::SelectorPack& pack, std::string_view key,
                              const std::map<std::string, std::string, std::less<>>& values,
                              const PlaceOrigins& origins) {
  std::vector<std::string> templates;
  const auto first = pack.mapping("urls", key);
  if (first.is_string()) templates.push_back(first.get<std::string>());
  // The optional "More" list is guarded; the lookup above stays outside so that a missing key
  // reaches the caller.
  try {
    const auto more = pack.mapping("urls", std::string(key) + "More");
    if (more.is_array()) {
      for (const auto& t : more) {
        if (t.is_string()) templates.push_back(t.get<std::string>());
      }
    }
  } catch (const publish::SelectorError&) {
    // No further templates.
  }
  auto all = values;
  all["placeOrigin"] = origins.place;
  all["mapOrigin"] = origins.map;
  std::vector<std::string> out;
  for (const auto& t : templates) {
    std::string url = fill(t, all);
    if (!publish::naver::on_origin(url, origins.place) &&
        !publish::naver::on_origin(url, origins.map)) {
      place_urls_log.warning("장소 주소 틀이 설정된 호스트를 벗어나 건너뛴다",
                             {{"key", key}, {"url", without_query(url)}});
      continue;
    }
    out.push_back(std::move(url));
  }
  return out;
}

std::string encoded_query(std::string_view query) {
  return publish::naver::percent_encode(text::collapse_space(query));
}

std::string without_query(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

}  // namespace vl::crawl
