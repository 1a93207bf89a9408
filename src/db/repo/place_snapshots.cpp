/*
 * Stores a folder's place facts as one row and rebuilds them on request. Plain values go straight
 * into columns, while hours and menus travel as JSON arrays and the keywords as a text list.
 * Reading forgives damage inside the hours and menus but throws on a source it does not know.
 */
#include "db/repo/place_snapshots.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "contracts/base.hpp"
#include "core/time.hpp"
#include "db/repo/text_lists.hpp"

namespace vl::db::repo::place_snapshots {

namespace {

using Json = nlohmann::ordered_json;

// Non-ASCII as it is, so the stored lists stay readable.
std::string list_text(const Json& j) {
  // The replace handler writes U+FFFD for invalid UTF-8; the default one would throw and the whole
  // save would fail.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class T>
std::vector<T> stored_items(const std::string& stored) {
  std::vector<T> out;
  // With exceptions off, broken JSON gives a discarded value, which is not an array and so reads
  // as an empty list.
  const Json j = Json::parse(stored, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& item : j) {
    try {
      out.push_back(contract::from_json<T>(item));
    } catch (const contract::ValidationError&) {
      // One damaged item costs that item only.
    }
  }
  return out;
}

}  // namespace

// REPLACE removes the old row first, so nothing of an earlier snapshot survives. The values are
// bound by position and must keep the order of the column list. The caller's collected_at is
// ignored in favour of the current time.
void save(Db& db, const contract::PlaceSnapshot& s) {
  // Starting from an explicit array stores an empty list as [], where a default Json would store
  // null.
  Json hours = Json::array();
  for (const auto& h : s.business_hours) hours.push_back({{"day", h.day}, {"hours", h.hours}});
  Json menus = Json::array();
  for (const auto& m : s.menus) menus.push_back({{"name", m.name}, {"price", m.price}});
  db.exec(
      "INSERT OR REPLACE INTO place_snapshots (folder_id, query, source, source_url, place_name, "
      "category, address, phone, business_hours, menus, review_keywords, rating, review_count, "
      "filled_fields, collected_at, latitude, longitude, description) VALUES (?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {s.folder_id, s.query, to_text(s.source), s.source_url, s.place_name, s.category, s.address,
       s.phone, list_text(hours), list_text(menus), write_text_list(s.review_keywords), s.rating,
       s.review_count, s.filled_fields, utc_now(), s.latitude, s.longitude, s.description});
}

std::optional<contract::PlaceSnapshot> get(Db& db, std::string_view folder_id) {
  const auto row = db.query_one("SELECT * FROM place_snapshots WHERE folder_id = ?", {folder_id});
  if (!row) return std::nullopt;
  contract::PlaceSnapshot p;
  p.folder_id = row->get<std::string>("folder_id");
  p.query = row->get<std::string>("query");
  const auto source = row->get<std::string>("source");
  // An unknown source stops the read; otherwise the snapshot would carry the field's default as if
  // it had been stored.
  if (const auto v = from_text<PlaceSource>(source)) {
    p.source = *v;
  } else {
    throw std::runtime_error("place_snapshots.source holds an unknown value: " + source);
  }
  p.source_url = row->get<std::string>("source_url");
  p.place_name = row->get<std::string>("place_name");
  p.category = row->get<std::string>("category");
  p.address = row->get<std::string>("address");
  p.phone = row->get<std::string>("phone");
  p.latitude = row->get<std::optional<double>>("latitude");
  p.longitude = row->get<std::optional<double>>("longitude");
  // A null description reads as empty text, whereas null coordinates and rating stay absent.
  p.description = row->get<std::optional<std::string>>("description").value_or("");
  p.business_hours = stored_items<contract::BusinessHour>(row->get<std::string>("business_hours"));
  p.menus = stored_items<contract::MenuItem>(row->get<std::string>("menus"));
  p.review_keywords = read_text_list(row->get<std::string>("review_keywords"));
  p.rating = row->get<std::optional<double>>("rating");
  p.review_count = row->get<std::int64_t>("review_count");
  p.filled_fields = row->get<std::int64_t>("filled_fields");
  p.collected_at = row->get<std::string>("collected_at");
  return p;
}

}  // namespace vl::db::repo::place_snapshots
