/*
 * Reads the folder progress stream as a client would: it stores events through folders::emit,
 * opens /folders/events and compares the frames that arrive. The id that emit returns is the id
 * the stream sends, which ties the two sides together. Where a stream begins depends on the
 * request: a plain one sends what is stored after it opened, while Last-Event-ID or "after"
 * replays later rows.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/folder_events.hpp"
#include "db/session.hpp"
#include "folders/progress.hpp"
#include "support/api_server.hpp"
#include "support/engine_process.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using test::ApiServer;

class FolderEventsApi : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      test::LogCapture quiet;
      db::configure(dir / "vellora.sqlite3");
    }
    server.start();
  }
  void TearDown() override { db::reset_for_tests(); }

  // Stores an event for the fixed folder "fld_1" with a fixed message and returns its id. Without
  // a phase, the progress fields of the frame come out null.
  std::int64_t emit(db::FolderStatus status, std::string_view type,
                    std::optional<folders::Phase> phase = std::nullopt) {
    db::Db conn = db::connection();
    return folders::emit(conn, "fld_1", status, type, "메시지", db::EventLevel::info, phase);
  }
  // Returns once the status line has been read, so an event emitted after this call lies behind
  // the cursor's starting point and is delivered.
  std::unique_ptr<test::SseReader> open(const std::string& path,
                                        std::optional<std::string> last_event_id = {}) {
    auto reader = std::make_unique<test::SseReader>(server.port(), ApiServer::kToken, path,
                                                    std::move(last_event_id));
    // The cursor is fixed once the answer's head has arrived.
    while (reader->status() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reader;
  }

  test::TempDir dir{"vl-folder-events"};
  ApiServer server;
};

TEST_F(FolderEventsApi, EventsPathIsTheStreamNotAFolder) {
  httplib::Headers head;
  int status = 0;
  auto client = server.client();
  client.set_keep_alive(true);  // a client that asks to close gets "close"
  // The stream has no end to wait for. Returning false from the header callback ends the request,
  // so its result is ignored and the values are taken out by reference.
  client.Get(
      "/folders/events",
      [&](const httplib::Response& r) {
        status = r.status;
        head = r.headers;
        return false;  // the head is all this test needs
      },
      [](const char*, size_t) { return true; });
  EXPECT_EQ(status, 200);
  // A missing header reads as an empty string, which fails the comparison and avoids dereferencing
  // end().
  const auto value = [&](const char* name) {
    auto it = head.find(name);
    return it == head.end() ? std::string() : it->second;
  };
  EXPECT_EQ(value("Content-Type"), "text/event-stream");
  EXPECT_EQ(value("Cache-Control"), "no-cache");
  EXPECT_EQ(value("X-Accel-Buffering"), "no");
  EXPECT_EQ(value("Connection"), "keep-alive");
}

TEST_F(FolderEventsApi, EmittedEventsArriveInOrderWithTheirIds) {
  emit(db::FolderStatus::ready, "folder_created");  // before the stream: never sent
  auto reader = open("/folders/events");
  // Braced initialisers run from left to right, so the ids are in the order of the emits.
  const std::int64_t ids[] = {
      emit(db::FolderStatus::working, "pipeline_started", folders::Phase::crawl),
      emit(db::FolderStatus::working, "pipeline_vision", folders::Phase::vision),
      emit(db::FolderStatus::review, "pipeline_review"),
  };
  // Whole frames are compared, nulls and field order included. Crawl runs from 0 to 5 percent and
  // carries time estimates, vision starts at 5 without any, and review has no phase, so the five
  // fields after it are null.
  const char* data[] = {
      R"({"folderId":"fld_1","status":"working","message":"메시지","phase":"crawl","percent":0,)"
      R"("untilPercent":5,"expectedSeconds":11.7,"promiseSeconds":60.0,"waitSeconds":null})",
      R"({"folderId":"fld_1","status":"working","message":"메시지","phase":"vision","percent":5,)"
      R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})",
      R"({"folderId":"fld_1","status":"review","message":"메시지","phase":null,"percent":null,)"
      R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})",
  };
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(i);
    auto ev = reader->next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, std::to_string(ids[i]));
    EXPECT_EQ(ev->event, "progress");
    EXPECT_EQ(ev->data, data[i]);
  }
}

// All three events are stored before a stream opens, so what arrives is replayed. A usable
// Last-Event-ID beats "after": a in the header with after=c still gives b and c, where "after"
// alone would give nothing. Text, or thirty digits that overflow a 64-bit id, falls back to
// "after".
TEST_F(FolderEventsApi, ResumesAfterLastEventIdElseAfter) {
  const std::int64_t a = emit(db::FolderStatus::ready, "folder_created");
  const std::int64_t b = emit(db::FolderStatus::working, "pipeline_started");
  const std::int64_t c = emit(db::FolderStatus::review, "pipeline_review");
  struct Case {
    const char* label;
    std::optional<std::string> last_event_id;
    std::string path;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"Last-Event-ID", std::to_string(a), "/folders/events?after=" + std::to_string(c), {b, c}},
      {"not a number", "abc", "/folders/events?after=" + std::to_string(b), {c}},
      {"30 digits", std::string(30, '9'), "/folders/events?after=" + std::to_string(a), {b, c}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    auto reader = open(tc.path, tc.last_event_id);
    EXPECT_EQ(reader->status(), 200);
    for (const auto id : tc.ids) {
      auto ev = reader->next();
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->id, std::to_string(id));
    }
  }
}

TEST_F(FolderEventsApi, NegativeAfterIsRefused) {
  auto r = server.client().Get("/folders/events?after=-1");
  ASSERT_TRUE(r);
  // A negative cursor is an error and is not treated as zero.
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(test::body_of(r)["code"], "request.invalid");
}

TEST_F(FolderEventsApi, TwelveOpenStreamsLeaveRoomForOtherRequests) {
  std::vector<std::unique_ptr<test::SseReader>> readers;
  // The readers stay in the vector, so twelve connections are open while the health requests are
  // made.
  for (int i = 0; i < 12; ++i) readers.push_back(open("/folders/events"));
  for (int i = 0; i < 20; ++i) {
    auto r = server.client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // The streams still serve.
  const auto id = emit(db::FolderStatus::working, "pipeline_started");
  // One event must reach all twelve streams under the same id.
  for (auto& reader : readers) {
    auto ev = reader->next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, std::to_string(id));
  }
}

}  // namespace
}  // namespace vl::api
