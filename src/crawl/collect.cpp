/*
 * Turns a search keyword or a known place id into a stored snapshot of one place, and refreshes
 * the position of the owner's registered business. The core function works on an abstract page
 * reader: it settles the id, opens the home pages until one yields a name, then reads the reviews.
 * The folder entry point wraps it in a browser job and does its database work before and after
 * that job. The position update takes its page reading as a callback and looks at the stored
 * record twice, once before and once after the slow read.
 */
#include "crawl/collect.hpp"

#include <nlohmann/json.hpp>

#include "browser/browser.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/place_snapshots.hpp"
#include "db/repo/settings.hpp"
#include "db/transaction.hpp"
#include "publish/background_page.hpp"
#include "publish/browser_session.hpp"
#include "publish/selector_pack.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::crawl {

namespace {

constexpr log::Logger collect_log("vellora.crawl");
using json = nlohmann::json;

constexpr std::string_view kMyPlaceKey = "content.myPlace";

StateMapping state_mapping(const publish::SelectorPack& pack) {
  return pack.mapping_group("state");
}

contract::PlaceSnapshot empty_snapshot(std::string_view folder_id, std::string_view query) {
  contract::PlaceSnapshot s;
  s.folder_id = std::string(folder_id);
  s.query = std::string(query);
  s.source = db::PlaceSource::naver_place;
  s.collected_at = utc_now();
  return s;
}

// Opens only the first search address the pack gives. An empty answer stands for no address or no
// rendered link, so the caller needs just one check on the id.
std::string first_result_id(PlaceReader& reader, const publish::SelectorPack& pack,
                            const PlaceOrigins& origins, std::string_view query,
                            const Timings& timings) {
  const auto search = urls(pack, "search", {{"query", encoded_query(query)}}, origins);
  if (search.empty()) return "";
  reader.goto_url(search.front());
  if (!reader.wait_for("search.resultLink", timings.hydration)) {
    collect_log.warning("검색 결과가 렌더되지 않았다", {{"query", query}});
    return "";
  }
  return place_id_of(reader.first_attr("search.resultLink", "href"));
}

// Converts the pack's failures into the owner's error, as the pack loader does.
template <class F>
auto with_pack_errors(F&& f) {
  // Only SelectorError is translated; any other exception passes through unchanged to the caller.
  try {
    return f();
  } catch (const publish::SelectorError& e) {
    throw publish::selectors_missing(e);
  }
}

}  // namespace

contract::PlaceSnapshot collect(PlaceReader& reader, const publish::SelectorPack& pack,
                                const PlaceOrigins& origins, std::string_view folder_id,
                                std::string_view query, std::string_view place_id_in,
                                const Timings& timings) {
  std::string place_id(text::trim(place_id_in));
  // The search page is visited only without a given id, so a chosen place is never replaced by
  // whatever ranks first for the keyword.
  if (place_id.empty()) place_id = first_result_id(reader, pack, origins, query, timings);
  // The id goes into page addresses and state keys below, so one that fails the check ends here
  // with a snapshot holding just folder, query, source and time.
  if (!valid_place_id(place_id)) {
    collect_log.warning("검색 결과가 없다", {{"query", query}});
    return empty_snapshot(folder_id, query);
  }
  const StateMapping mapping = state_mapping(pack);
  const auto homes = urls(pack, "home", {{"placeId", place_id}}, origins);
  const auto reviews = urls(pack, "review", {{"placeId", place_id}}, origins);
  PlaceFacts facts;
  std::string home_url;
  std::string review_url;
  // The home addresses are alternatives tried in order. If none gives a name, facts and home_url
  // stay those of the last one tried, and the snapshot is still built from them.
  for (std::size_t i = 0; i < homes.size(); ++i) {
    reader.goto_url(homes[i]);
    facts = read(reader.state(), place_id, mapping);
    home_url = homes[i];
    // Pairs the review address with the home address of the same index, and reuses the last one
    // when there are fewer. With two homes and one review address, i = 1 gives min(1, 0) = 0.
    review_url = reviews.empty() ? "" : reviews[std::min(i, reviews.size() - 1)];
    if (!facts.name.empty()) break;
  }
  std::vector<std::string> keywords;
  if (!review_url.empty()) {
    reader.goto_url(review_url);
    // Reviews are a bonus: if none appears within the optional wait, the keywords stay empty and
    // the snapshot goes on.
    if (reader.wait_for("review.text", timings.optional)) {
      keywords = review_keywords(reader.all_texts("review.text", kReviewLimit));
    }
  }
  contract::PlaceSnapshot s = empty_snapshot(folder_id, query);
  s.source_url = home_url;
  s.place_name = facts.name;
  s.category = facts.category;
  s.address = facts.address;
  s.phone = facts.phone;
  s.directions = facts.directions;
  s.latitude = facts.latitude;
  s.longitude = facts.longitude;
  s.description = facts.description;
  s.business_hours = facts.business_hours;
  s.menus = facts.menus;
  s.review_keywords = keywords;
  s.rating = facts.rating;
  s.review_count = facts.review_count;
  s.filled_fields =
      count_filled(s.place_name, s.address, s.category, s.phone, s.menus, s.business_hours);
  // Replaces the time set by empty_snapshot, so that the stamp marks the end of the page visits.
  s.collected_at = utc_now();
  return s;
}

namespace {

db::repo::FolderRow folder_or_404(db::Db& conn, std::string_view folder_id) {
  auto row = db::repo::folders::get_row(conn, folder_id);
  if (!row) throw EngineError("folders.not_found", "글을 찾을 수 없습니다.", 404);
  return std::move(*row);
}

}  // namespace

std::string query_for(db::Db& conn, std::string_view folder_id) {
  return text::collapse_space(folder_or_404(conn, folder_id).keyword);
}

contract::PlaceSnapshot collect_for_folder(db::Db& conn, publish::BrowserSession& session,
                                           std::string_view folder_id_in, const Timings& timings) {
  const std::string folder_id(folder_id_in);
  // One reading of the row: the folder may go away in the meantime.
  const auto folder = folder_or_404(conn, folder_id);
  // Same normalising as query_for, but applied to the row already in hand, so keyword and place id
  // come from one reading.
  const std::string query = text::collapse_space(folder.keyword);
  const std::string place_id = folder.place_id;
  const auto snapshot = with_pack_errors([&] {
    const publish::SelectorPack pack = publish::load_default("naver_place");
    const PlaceOrigins origins = PlaceOrigins::configured();
    // The outer lambda copies all it uses, so the job does not lean on this function's locals. The
    // connection is not among them: database work stays outside the job.
    return session.run(
        [pack, origins, folder_id, query, place_id, timings](browser::Browser& b) {
          return publish::on_background_page(b, [&](browser::Page& page) {
            PageReader reader(page, pack, timings);
            return collect(reader, pack, origins, folder_id, query, place_id, timings);
          });
        },
        timings.collect, false);
  });
  db::repo::place_snapshots::save(conn, snapshot);
  collect_log.info("가게 정보 수집", {{"folderId", folder_id},
                                      {"query", query},
                                      {"filled", snapshot.filled_fields},
                                      {"menus", static_cast<std::int64_t>(snapshot.menus.size())},
                                      {"grounded", grounded(snapshot)}});
  return snapshot;
}

PlaceFacts read_place(publish::BrowserSession& session, std::string_view place_id_in,
                      const Timings& timings) {
  const std::string place_id(text::trim(place_id_in));
  // Returns before a browser job is started, with facts whose empty name tells the caller that
  // nothing was read.
  if (!valid_place_id(place_id)) return {};
  return with_pack_errors([&] {
    const publish::SelectorPack pack = publish::load_default("naver_place");
    const PlaceOrigins origins = PlaceOrigins::configured();
    return session.run(
        [pack, origins, place_id, timings](browser::Browser& b) {
          return publish::on_background_page(b, [&](browser::Page& page) {
            PageReader reader(page, pack, timings);
            PlaceFacts facts;
            const StateMapping mapping = state_mapping(pack);
            // Same fallback as in collect: the first address that gives a name wins, and the
            // reviews are not visited.
            for (const auto& url : urls(pack, "home", {{"placeId", place_id}}, origins)) {
              reader.goto_url(url);
              facts = read(reader.state(), place_id, mapping);
              if (!facts.name.empty()) break;
            }
            return facts;
          });
        },
        timings.read_place, true);
  });
}

nlohmann::ordered_json locate_my_place(db::Db& conn, const ReadPlace& read_facts) {
  auto place = db::repo::settings::get_value(conn, kMyPlaceKey);
  const auto id = place.is_object() ? place.find("placeId") : place.end();
  // The order of the tests matters: get<std::string> throws on a value that is not a string, so
  // the type is checked first.
  if (!place.is_object() || id == place.end() || !id->is_string() ||
      !valid_place_id(id->get<std::string>())) {
    throw EngineError("settings.my_place_missing", "내 업체를 먼저 등록해 주세요.", 404);
  }
  const std::string place_id = id->get<std::string>();
  // Runs before the transaction opens, so the slow page read does not hold it.
  const PlaceFacts facts = read_facts(place_id);
  // Tests whether the coordinates are present, not their value, so a latitude of 0 would count.
  // One coordinate without the other is refused.
  if (facts.name.empty() || !facts.latitude || !facts.longitude) {
    throw EngineError("settings.my_place_unreadable",
                      "네이버 지도에서 내 업체 위치를 읽지 못했습니다. 잠시 뒤 다시 눌러 주세요.",
                      502);
  }
  // The page took a while: the owner may have changed or forgotten the place meanwhile. Only the
  // position, address and phone of the same place are written, onto what is stored now.
  return db::transaction(conn, [&] {
    auto now = db::repo::settings::get_value(conn, kMyPlaceKey);
    const auto now_id = now.is_object() ? now.find("placeId") : now.end();
    // A different id means that the position just read belongs to another business; writing it
    // would mix two places in one record.
    if (now_id == now.end() || !now_id->is_string() || now_id->get<std::string>() != place_id) {
      throw EngineError("settings.my_place_missing", "내 업체를 먼저 등록해 주세요.", 404);
    }
    now["latitude"] = *facts.latitude;
    now["longitude"] = *facts.longitude;
    // Cut to the stored record's limits, so that what is read never makes the record unreadable.
    if (!facts.address.empty()) now["address"] = std::string(text::cp_cut(facts.address, 200));
    // An empty text leaves the stored phone as it was. The cut counts code points, since a cut by
    // bytes could split a Hangul syllable, which takes three bytes in UTF-8.
    if (!facts.phone.empty()) now["phone"] = std::string(text::cp_cut(facts.phone, 40));
    db::repo::settings::set_value(conn, kMyPlaceKey, now);
    collect_log.info("내 업체 위치", {{"placeId", place_id}});
    return now;
  });
}

}  // namespace vl::crawl
