/*
 * Serves stored events as server-sent events, one poll at a time. The request settles the starting
 * cursor, then each step reads the records after it, converts and writes them, and returns the
 * wait until the next poll. The cursor and the time of the last frame carry over between steps.
 */
#include "api/event_stream.hpp"

#include <charconv>

#include "contracts/base.hpp"
#include "core/clock.hpp"
#include "db/repo/events.hpp"
#include "db/session.hpp"
#include "text/space.hpp"

namespace vl::api {

namespace {

// The query of every progress stream.
struct StreamQuery {
  std::optional<std::int64_t> after;
  VL_CONTRACT(StreamQuery);
};
VL_CONTRACT_FIELDS(StreamQuery, VL_FIELD(after).minimum(0));

// Passes frames on and notes when the last one went out, whoever wrote it.
class StampingWriter final : public SseWriter {
 public:
  // `last` is the stream's own last_frame_, so frames written by before_poll and by the event loop
  // both push the ping back.
  StampingWriter(SseWriter& out, const Clock& clock, std::chrono::steady_clock::time_point& last)
      : out_(out), clock_(clock), last_(last) {}
  bool write(std::string_view bytes) override {
    // A failed write leaves the time unchanged.
    if (!out_.write(bytes)) return false;
    last_ = clock_.steady_now();
    return true;
  }
  bool open() const override { return out_.open(); }

 private:
  SseWriter& out_;
  const Clock& clock_;
  std::chrono::steady_clock::time_point& last_;
};

}  // namespace

ProgressStream::ProgressStream(StreamSpec spec, std::int64_t cursor)
    : spec_(std::move(spec)), cursor_(cursor) {
  began_ = last_frame_ = clock()->steady_now();
}

std::optional<std::chrono::milliseconds> ProgressStream::step(SseWriter& out) {
  const auto clk = clock();
  // Returning nothing ends the stream. This is checked before polling, so an expired stream reads
  // no further records.
  if (clk->steady_now() - began_ >= spec_.lifetime) return std::nullopt;
  StampingWriter w(out, *clk, last_frame_);
  if (spec_.before_poll) spec_.before_poll(w);
  {
    db::Db db = db::connection();
    const auto records =
        db::repo::events::list_since(db, spec_.entity_type, spec_.entity_id, cursor_, kStreamBatch);
    for (const auto& record : records) {
      // Advanced before the conversion, so a record that converts to nothing is not read again at
      // the next poll.
      cursor_ = record.id;
      const std::optional<std::string> data = spec_.convert(record);
      if (data) w.event(*data, "progress", std::to_string(record.id));
    }
  }
  if (clk->steady_now() - last_frame_ > kStreamPingAfter) w.comment("ping");
  return spec_.poll_interval;
}

// A malformed header gives nothing instead of an error, and make_event_stream then falls back to
// the query.
std::optional<std::int64_t> last_event_id_cursor(std::string_view header) {
  const std::string_view t = text::trim(header);
  if (t.empty()) return std::nullopt;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;  // too large
  return v;
}

Response make_event_stream(Request& req, StreamSpec spec) {
  const auto query = StreamQuery::contract().parse_query(req.query());
  std::optional<std::int64_t> cursor;
  if (const auto header = req.header("Last-Event-ID")) cursor = last_event_id_cursor(*header);
  if (!cursor) cursor = query.after;
  // Tested for absence, not for zero: `after=0` is a real cursor and replays from the start of the
  // log.
  if (!cursor) cursor = db::repo::events::max_id(req.db());
  Response res = Response::event_stream(std::make_shared<ProgressStream>(std::move(spec), *cursor));
  res.headers.emplace_back("Connection", "keep-alive");
  res.headers.emplace_back("X-Accel-Buffering", "no");
  return res;
}

}  // namespace vl::api
