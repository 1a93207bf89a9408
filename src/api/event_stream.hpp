#pragma once
// The progress streams: server-sent events replayed from the event log. One poll per step, on a
// connection of its own; the cursor is the id of the last event read, so a client that
// reconnects with Last-Event-ID resumes exactly after the last event it received.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.hpp"
#include "db/values.hpp"

namespace vl::db::repo {
struct EventRecord;
}

namespace vl::api {

// What one progress stream follows and how it writes it.
struct StreamSpec {
  db::EventEntity entity_type = db::EventEntity::engine;
  std::optional<std::string> entity_id;  // one entity's stream; all of the type when empty
  std::chrono::milliseconds poll_interval{500};
  std::chrono::seconds lifetime{600};  // the client reconnects with Last-Event-ID afterwards
  // The event model of a record as one line of JSON; nothing skips the record (the cursor still
  // moves past it).
  std::function<std::optional<std::string>(const db::repo::EventRecord&)> convert;
  // Runs at each poll before the stored events are read, for frames that are not in the log
  // (live text); what it writes counts as activity for the ping.
  std::function<void(SseWriter&)> before_poll;
};

// Events read per poll, at most.
inline constexpr int kStreamBatch = 200;
// A comment frame goes out once the stream has been silent longer than this.
inline constexpr std::chrono::seconds kStreamPingAfter{15};

// One open progress stream; its only state is its cursor and its times.
class ProgressStream final : public EventSource {
 public:
  // The stream begins now, by the process clock.
  ProgressStream(StreamSpec spec, std::int64_t cursor);
  std::optional<std::chrono::milliseconds> step(SseWriter& out) override;
  std::int64_t cursor() const { return cursor_; }

 private:
  StreamSpec spec_;
  std::int64_t cursor_;
  std::chrono::steady_clock::time_point began_;
  std::chrono::steady_clock::time_point last_frame_;
};

// The Last-Event-ID value as a cursor: trimmed, a non-empty run of ASCII digits that fits a
// signed 64-bit integer; anything else gives nothing.
std::optional<std::int64_t> last_event_id_cursor(std::string_view header);

// The stream answer of a route: the cursor from Last-Event-ID, else the `after` query (an
// integer, 0 or more; 422 otherwise), else the newest event id of the whole log, so that a
// connection never replays old events unasked.
Response make_event_stream(Request& req, StreamSpec spec);

}  // namespace vl::api
