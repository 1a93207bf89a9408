/*
 * Appends events to one table and reads them back in id order. A reader keeps the id of the last
 * event it got and passes it to list_since as after_id; max_id gives a starting point that skips
 * everything already stored. append checks the payload's shape before writing, and to_record turns
 * rows back into typed records, throwing when an enum text is unknown.
 */
#include "db/repo/events.hpp"

#include <stdexcept>

#include "core/time.hpp"

namespace vl::db::repo::events {

namespace {

template <TextEnum E>
E stored_enum(const Row& row, std::string_view column) {
  const auto text = row.get<std::string>(column);
  if (auto v = from_text<E>(text)) return *v;
  // The CHECK constraints make this a schema that no longer matches the code.
  throw std::runtime_error("events." + std::string(column) + " holds an unknown value: " + text);
}

EventRecord to_record(const Row& row) {
  EventRecord r;
  r.id = row.get<std::int64_t>("id");
  r.entity_type = stored_enum<EventEntity>(row, "entity_type");
  r.entity_id = row.get<std::optional<std::string>>("entity_id");
  r.type = row.get<std::string>("type");
  r.level = stored_enum<EventLevel>(row, "level");
  r.message = row.get<std::optional<std::string>>("message");
  // Throws when the stored text is not valid JSON, so one bad row fails the whole list_since call.
  r.payload = Json::parse(row.get<std::string>("payload"));
  r.created_at = row.get<std::string>("created_at");
  return r;
}

}  // namespace

std::int64_t append(Db& db, EventEntity entity_type, std::string_view event_type,
                    const std::optional<std::string>& entity_id, EventLevel level,
                    const std::optional<std::string>& message, const Json& payload) {
  if (!payload.is_null() && !payload.is_object()) {
    throw std::invalid_argument("event payload must be a JSON object");
  }
  // Compact output with non-ASCII text kept as it is. dump throws on invalid UTF-8, and as this
  // runs before the insert, nothing is stored then.
  const std::string stored = payload.is_null() ? "{}" : payload.dump(-1, ' ', false);
  db.exec(
      "INSERT INTO events (entity_type, entity_id, type, level, message, payload, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {to_text(entity_type), entity_id, event_type, to_text(level), message, stored, utc_now()});
  // Must directly follow the insert on the same connection, as another insert in between would
  // change the value.
  return db.last_insert_rowid();
}

std::vector<EventRecord> list_since(Db& db, EventEntity entity_type,
                                    const std::optional<std::string>& entity_id,
                                    std::int64_t after_id, int limit) {
  std::vector<EventRecord> out;
  // SQLite reads a negative LIMIT as no limit at all, so such a value must not reach the query.
  if (limit <= 0) return out;
  static constexpr std::string_view by_type =
      "SELECT id, entity_type, entity_id, type, level, message, payload, created_at FROM events "
      "WHERE entity_type = ? AND id > ? ORDER BY id LIMIT ?";
  static constexpr std::string_view by_entity =
      "SELECT id, entity_type, entity_id, type, level, message, payload, created_at FROM events "
      "WHERE entity_type = ? AND entity_id = ? AND id > ? ORDER BY id LIMIT ?";
  // Two statements are needed because entity_id = NULL matches no row in SQL; a missing id means
  // no filter here, not events without an entity.
  const std::vector<Row> rows =
      entity_id ? db.query(by_entity, {to_text(entity_type), *entity_id, after_id, limit})
                : db.query(by_type, {to_text(entity_type), after_id, limit});
  out.reserve(rows.size());
  for (const Row& row : rows) out.push_back(to_record(row));
  return out;
}

std::int64_t max_id(Db& db) {
  // MAX over an empty table is NULL, which COALESCE turns into the 0 that list_since takes as the
  // very beginning.
  return db.scalar<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM events");
}

}  // namespace vl::db::repo::events
