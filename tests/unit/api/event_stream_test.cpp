/*
 * Drives ProgressStream one step at a time against a database in a temporary folder and compares
 * the exact bytes it writes. A test appends events through the repository, calls step() and takes
 * the writer's output, then checks the frames, the cursor or the returned wait. The tests advance
 * a manual clock themselves, so pings and the lifetime need no real waiting. The last tests build
 * the stream from a request, to check which cursor it starts from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/event_stream.hpp"
#include "contracts/model.hpp"
#include "db/repo/events.hpp"
#include "db/session.hpp"
#include "db/transaction.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using namespace std::chrono_literals;

// Keeps what a step wrote, as the transport would send it.
class CollectingWriter final : public SseWriter {
 public:
  bool write(std::string_view bytes) override {
    out.append(bytes);
    return true;
  }
  bool open() const override { return true; }
  // Empties the buffer as it returns it, so the next check sees only what was written since.
  std::string take() { return std::exchange(out, {}); }
  std::string out;
};

class ProgressStreamSteps : public ::testing::Test {
 protected:
  // A destructor's body runs before the members are destroyed, so the database is reset while the
  // folder, the connection and the clock still exist.
  ~ProgressStreamSteps() override { db::reset_for_tests(); }

  // Returns the new event's id, which is also the value the stream's cursor takes once it has
  // passed that event.
  std::int64_t add(std::string_view type, db::EventEntity entity = db::EventEntity::folder) {
    return db::repo::events::append(conn, entity, type, std::string("fld_1"));
  }
  // A record's type as its frame data; records of type "skip" are left out.
  static StreamSpec folder_spec() {
    StreamSpec spec;
    spec.entity_type = db::EventEntity::folder;
    // Returning nullopt sends no frame for the record, but the cursor still moves past it.
    spec.convert = [](const db::repo::EventRecord& r) -> std::optional<std::string> {
      if (r.type == "skip") return std::nullopt;
      return R"({"type":")" + r.type + R"("})";
    };
    return spec;
  }
  static std::string frame(std::int64_t id, std::string_view type) {
    return "id: " + std::to_string(id) + "\nevent: progress\ndata: {\"type\":\"" +
           std::string(type) + "\"}\n\n";
  }

  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:00:00Z"));
  // Members are built in declared order: the clock is installed and the folder exists before the
  // initializer of `conn` opens the database in it.
  test::ScopedClock scoped{clock};
  test::TempDir dir{"vl-stream"};
  db::Db conn = [this] {
    test::LogCapture quiet;
    db::configure(dir / "vellora.sqlite3");
    return db::connection();
  }();
  CollectingWriter out;
};

TEST_F(ProgressStreamSteps, WritesFramesByteForByteAndMovesPastSkippedRecords) {
  const auto a = add("a");
  // This event belongs to another entity type, so a folder stream must not send it.
  add("other", db::EventEntity::post);
  const auto skipped = add("skip");
  const auto b = add("b");
  ProgressStream stream(folder_spec(), 0);
  // The returned value is the wait until the next step; nullopt would mean that the stream is
  // over.
  EXPECT_EQ(stream.step(out), std::optional(500ms));
  EXPECT_EQ(out.take(), frame(a, "a") + frame(b, "b"));
  EXPECT_EQ(stream.cursor(), b);
  ASSERT_LT(skipped, b);
  // A poll that finds only a skipped record writes nothing and still moves the cursor, otherwise
  // each later poll would read that record again.
  const auto c = add("skip");
  stream.step(out);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(stream.cursor(), c);
}

TEST_F(ProgressStreamSteps, ReadsAtMostTwoHundredEventsAPoll) {
  {
    db::Transaction tx(conn);
    for (int i = 0; i < 250; ++i) add("e");
    tx.commit();
  }
  // The first step stops at 200 of the 250 events and the second goes on from the cursor with the
  // remaining 50, so a backlog is split up and not cut off.
  ProgressStream stream(folder_spec(), 0);
  const auto frames = [](const std::string& s) {
    std::size_t n = 0;
    for (auto at = s.find("event: progress"); at != std::string::npos;
         at = s.find("event: progress", at + 1)) {
      ++n;
    }
    return n;
  };
  stream.step(out);
  EXPECT_EQ(frames(out.take()), 200u);
  stream.step(out);
  EXPECT_EQ(frames(out.take()), 50u);
}

TEST_F(ProgressStreamSteps, PingsAfterFifteenSilentSecondsOnly) {
  ProgressStream stream(folder_spec(), 0);
  struct Tick {
    const char* label;
    std::chrono::milliseconds advance;
    bool event;
    const char* written;  // nullptr: one data frame
  };
  // Counted from the start, the steps fall at 0, 15, 15.5, 16, 26, 41 and 42 s. Silence must be
  // longer than 15 s: none is sent at exactly 15, one is at 15.5. The data frame at 26 s restarts
  // the count, so 41 s is still quiet and 42 s pings.
  const Tick ticks[] = {
      {"at the start", 0ms, false, ""},
      {"exactly 15 s of silence", 15s, false, ""},
      {"past 15 s", 500ms, false, ": ping\n\n"},
      {"the ping was a frame", 500ms, false, ""},
      {"a data frame", 10s, true, nullptr},
      {"15 s after the data frame", 15s, false, ""},
      {"past 15 s after it", 1s, false, ": ping\n\n"},
  };
  for (const auto& t : ticks) {
    SCOPED_TRACE(t.label);
    clock->advance(t.advance);
    // The id 0 is never compared, because the ticks without an event carry their expected text.
    const auto id = t.event ? add("e") : 0;
    stream.step(out);
    EXPECT_EQ(out.take(), t.written ? std::string(t.written) : frame(id, "e"));
  }
}

TEST_F(ProgressStreamSteps, FramesOfTheHookComeFirstAndCountAsActivity) {
  StreamSpec spec = folder_spec();
  // The hook's frame has no id line, so it gives a client no new position to resume from.
  spec.before_poll = [](SseWriter& w) { w.event("live", "delta"); };
  ProgressStream stream(std::move(spec), 0);
  const auto a = add("a");
  stream.step(out);
  EXPECT_EQ(out.take(), "event: delta\ndata: live\n\n" + frame(a, "a"));
  // 20 s without a record would be enough for a ping, but the hook has just written a frame, and
  // that counts as activity.
  clock->advance(20s);
  stream.step(out);
  EXPECT_EQ(out.take(), "event: delta\ndata: live\n\n");
}

TEST_F(ProgressStreamSteps, EndsAfterItsLifetime) {
  ProgressStream stream(folder_spec(), 0);
  // 599.5 s is still within the lifetime; the next 500 ms make it 600 s, and the stream ends
  // without sending the event that was waiting.
  clock->advance(599'500ms);
  EXPECT_EQ(stream.step(out), std::optional(500ms));
  out.take();
  clock->advance(500ms);
  add("late");
  EXPECT_EQ(stream.step(out), std::nullopt);
  EXPECT_EQ(out.take(), "");
}

TEST_F(ProgressStreamSteps, StartingCursorFollowsLastEventIdThenAfterThenNow) {
  add("old");
  const auto newest = add("newest elsewhere", db::EventEntity::post);
  struct Case {
    const char* label;
    std::optional<std::string> last_event_id;
    std::optional<std::string> after;
    std::int64_t cursor;
  };
  // The header wins if, once trimmed, it is all digits and fits a signed 64-bit integer, whose
  // largest value is 9223372036854775807. An unusable header is no error: `after` is tried next,
  // and then the newest event of any entity type, here the post.
  const Case cases[] = {
      {"header", "41", "7", 41},
      {"header trimmed", " 41\t", std::nullopt, 41},
      {"largest header", "9223372036854775807", "7", 9223372036854775807},
      {"header not a number", "abc", "7", 7},
      {"header too large", "123456789012345678901234567890", "7", 7},
      {"header just past the largest", "9223372036854775808", "7", 7},
      {"signed header", "+41", "7", 7},
      {"blank header", "  ", "7", 7},
      {"after", std::nullopt, "0", 0},
      {"nothing: from now", std::nullopt, std::nullopt, newest},
      {"bad header, no after: from now", "4 1", std::nullopt, newest},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    std::multimap<std::string, std::string> query;
    if (tc.after) query.emplace("after", *tc.after);
    const auto lei = tc.last_event_id;
    Request req("GET", "/folders/events", "", query,
                [lei](std::string_view name) -> std::optional<std::string> {
                  if (name == "Last-Event-ID") return lei;
                  return std::nullopt;
                });
    const Response res = make_event_stream(req, folder_spec());
    // The cursor is not part of the general stream interface, so the test needs the concrete type.
    const auto* stream = dynamic_cast<const ProgressStream*>(res.stream.get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->cursor(), tc.cursor);
  }
}

TEST_F(ProgressStreamSteps, AfterMustBeANonNegativeInteger) {
  for (const char* after : {"-1", "abc", "1.5", "123456789012345678901234567890"}) {
    SCOPED_TRACE(after);
    // The lookup answers "5" for every header name, so a usable Last-Event-ID is present. A bad
    // `after` is refused all the same, whereas a bad header is passed over.
    Request req("GET", "/folders/events", "", {{"after", after}},
                [](std::string_view) { return std::optional<std::string>("5"); });
    EXPECT_THROW(make_event_stream(req, folder_spec()), contract::ValidationError);
  }
}

TEST_F(ProgressStreamSteps, WithoutCursorNothingFromThePastIsSent) {
  add("old");
  Request req("GET", "/folders/events", "", {},
              [](std::string_view) { return std::optional<std::string>(); });
  const Response res = make_event_stream(req, folder_spec());
  EXPECT_EQ(res.content_type, "text/event-stream");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(res.headers, (Headers{{"Cache-Control", "no-cache"},
                                  {"Connection", "keep-alive"},
                                  {"X-Accel-Buffering", "no"}}));
  // The old event lies at or before the starting cursor, so the first step has nothing to send.
  res.stream->step(out);
  EXPECT_EQ(out.take(), "");
  const auto fresh = add("fresh");
  res.stream->step(out);
  EXPECT_EQ(out.take(), frame(fresh, "fresh"));
}

}  // namespace
}  // namespace vl::api
