#pragma once
// The event log: audit trail of the engine's work and replay buffer of the progress streams.
// Event ids are the streams' cursors: they grow with insertion order and are never reused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::db::repo {

using Json = nlohmann::ordered_json;

struct EventRecord {
  std::int64_t id = 0;
  EventEntity entity_type = EventEntity::engine;
  std::optional<std::string> entity_id;
  std::string type;
  EventLevel level = EventLevel::info;
  std::optional<std::string> message;
  Json payload = Json::object();  // always an object
  std::string created_at;
};

namespace events {

// Stores one event stamped now and returns its id, the stream cursor of this event. A null
// payload is stored as {}; any other payload that is not an object throws std::invalid_argument.
// Payloads go as they are into diagnostic bundles: never put credentials or cookies in them.
std::int64_t append(Db& db, EventEntity entity_type, std::string_view event_type,
                    const std::optional<std::string>& entity_id = std::nullopt,
                    EventLevel level = EventLevel::info,
                    const std::optional<std::string>& message = std::nullopt,
                    const Json& payload = Json::object());

// Events of the type with an id above `after_id`, only those of `entity_id` when given, in
// ascending id order, at most `limit` (none when `limit` is not positive).
std::vector<EventRecord> list_since(Db& db, EventEntity entity_type,
                                    const std::optional<std::string>& entity_id = std::nullopt,
                                    std::int64_t after_id = 0, int limit = 200);

// The highest event id of the whole log, every entity type included; 0 while it is empty. A
// stream that starts here sends only what happens from now on.
std::int64_t max_id(Db& db);

}  // namespace events
}  // namespace vl::db::repo
