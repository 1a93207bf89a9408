/*
 * Exercises the HTTP layer end to end: each test starts a real server on a port and talks to it
 * through a client, so token checks, routing, body parsing, error replies and streaming are seen
 * as a caller sees them. The Frame tests share one set of small routes, registered afresh for each
 * test, while the later ones build their own server. In both cases routes are added before
 * start(). Many checks compare whole reply bodies, so key order and an explicit null detail are
 * part of what is pinned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "contracts/base.hpp"
#include "core/errors.hpp"
#include "core/executor.hpp"
#include "core/log.hpp"
#include "db/session.hpp"
#include "support/api_server.hpp"
#include "support/engine_process.hpp"

namespace vl::api {
namespace {

using test::ApiServer;
using test::body_of;

struct ItemIn {
  std::string path;
  VL_CONTRACT(ItemIn);
};
// The 20-character limit is what the mismatch test trips with a 25-character path.
VL_CONTRACT_FIELDS(ItemIn, VL_FIELD(path).max_len(20));

struct CreateIn {
  std::string keyword;
  std::vector<ItemIn> photos;
  std::optional<std::string> place_id;
  VL_CONTRACT(CreateIn);
};
// Only place_id is optional, so a body without it is accepted, while one without keyword is
// refused with 422.
VL_CONTRACT_FIELDS(CreateIn, VL_FIELD(keyword), VL_FIELD(photos), VL_FIELD(place_id));

struct CreateOut {
  std::string post_id;
  std::optional<std::string> place_id;
  std::int64_t photo_count = 0;
  VL_CONTRACT(CreateOut);
};
VL_CONTRACT_FIELDS(CreateOut, VL_FIELD(post_id), VL_FIELD(place_id), VL_FIELD(photo_count));

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server.router();
    r.post(
        "/things",
        [](Request&, CreateIn in) {
          // The cast is required: brace initialisation does not allow the narrowing from size_t to
          // int64_t.
          return CreateOut{"post_1", in.place_id, static_cast<std::int64_t>(in.photos.size())};
        },
        201);
    r.get("/things/{thingId}/parts/{partId}", [](Request& req) {
      return Response::json({{"thing", req.param("thingId")}, {"part", req.param("partId")}});
    });
    // The explicit return type is needed because a lambda that only throws would otherwise be
    // deduced as returning void.
    r.get("/boom", [](Request&) -> Response { throw std::runtime_error("secret internals"); });
    r.get("/refuse", [](Request&) -> Response {
      throw EngineError("folders.not_found", "폴더를 찾을 수 없습니다.", 404, "folder_x");
    });
    r.get("/needs-db", [](Request& req) -> Response {
      // The request is expected to end here with a 503 when no database is configured, so the 204
      // below is not reached in that test.
      req.db();
      return Response::no_content();
    });
    server.start();
  }
  ApiServer server;
};

TEST_F(Frame, TokenIsCheckedOnEveryRoute) {
  // The unknown path is included on purpose: without a token it must give 401 rather than 404, so
  // the token check comes before route lookup and does not reveal which routes exist.
  for (const char* path : {"/health", "/openapi.json", "/no/such/path"}) {
    SCOPED_TRACE(path);
    auto r = server.bare_client().Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, R"({"code":"auth.invalid_token","message":"invalid token","detail":null})");
    auto wrong = server.bare_client().Get(path, {{"X-VL-Token", "test-token-0123456788"}});
    EXPECT_EQ(wrong->status, 401);
    auto prefix = server.bare_client().Get(path, {{"X-VL-Token", "test-token"}});
    EXPECT_EQ(prefix->status, 401);
  }
  // Header names match without regard to case.
  auto r = server.bare_client().Get("/health", {{"x-vl-token", ApiServer::kToken}});
  EXPECT_EQ(r->status, 200);
}

TEST_F(Frame, HealthAnswersStatusVersionPid) {
  auto r = server.client().Get("/health");
  ASSERT_EQ(r->status, 200);
  auto j = body_of(r);
  EXPECT_EQ(j["status"], "ok");
  EXPECT_EQ(j["version"], "0.1.27");
  EXPECT_GT(j["pid"].get<long>(), 0);
}

TEST_F(Frame, FrameworkErrorsFollowTheTable) {
  auto c = server.client();
  auto nf = c.Get("/nothing/here");
  EXPECT_EQ(nf->status, 404);
  EXPECT_EQ(nf->body, R"({"code":"request.not_found","message":"Not Found","detail":null})");
  auto na = c.Delete("/health");
  EXPECT_EQ(na->status, 405);
  EXPECT_EQ(
      na->body,
      R"({"code":"request.method_not_allowed","message":"Method Not Allowed","detail":null})");
  // The path stops one segment short of /things/{thingId}/parts/{partId}, and a partial match must
  // count as no match.
  auto deeper = c.Get("/things/1/parts");
  EXPECT_EQ(deeper->status, 404);
}

TEST_F(Frame, EngineErrorKeepsItsStatusCodeMessageAndDetail) {
  auto r = server.client().Get("/refuse");
  EXPECT_EQ(r->status, 404);
  // The parentheses around the Json value keep the preprocessor from splitting it into several
  // macro arguments at its commas.
  EXPECT_EQ(body_of(r), (Json{{"code", "folders.not_found"},
                              {"message", "폴더를 찾을 수 없습니다."},
                              {"detail", "folder_x"}}));
}

TEST_F(Frame, UnexpectedExceptionNeverLeaksItsText) {
  std::vector<std::string> lines;
  // The sink can be called from a server thread while this thread waits for the reply, so access
  // to lines is locked.
  std::mutex m;
  log::set_sink([&](std::string_view l) {
    std::lock_guard lock(m);
    lines.emplace_back(l);
  });
  auto r = server.client().Get("/boom");
  // The sink holds references to locals, so it is removed before any ASSERT can leave the test
  // early and destroy them.
  log::set_sink(nullptr);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(
      r->body,
      R"({"code":"engine.internal","message":"프로그램 안에서 문제가 생겼습니다. 다시 시도해 주세요.","detail":null})");
  // Exactly one line may be logged per failure. It names the exception type, while the exact body
  // comparison above proves that the thrown text stays out of the reply.
  ASSERT_EQ(lines.size(), 1u);
  auto j = Json::parse(lines[0]);
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["logger"], "vellora.api");
  EXPECT_EQ(j["msg"], "처리되지 않은 예외");
  EXPECT_EQ(j["type"], "std::runtime_error");
}

TEST_F(Frame, BodiesParseInEitherNamingAndAnswerCamelCase) {
  auto c = server.client();
  for (const char* body : {R"({"keyword":"k","photos":[{"path":"a"}],"placeId":"p"})",
                           R"({"keyword":"k","photos":[{"path":"a"}],"place_id":"p"})"}) {
    auto r = c.Post("/things", body, "application/json");
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->body, R"({"postId":"post_1","placeId":"p","photoCount":1})");
  }
}

TEST_F(Frame, ContractMismatchNamesFieldsNotValues) {
  struct Case {
    const char* body;
    std::optional<std::string> detail;
  };
  // Details give the path to the offending field, with list positions counted from zero, so the
  // first photo's path is photos.0.path. An unknown key is an error too. Text that is not JSON has
  // no field to name, so its detail is null.
  const Case cases[] = {
      {R"({"keyword":"k","photos":[{"path":"a","secretValue":"hunter2"}]})",
       "문제 필드: photos.0.secretValue"},
      {R"({"keyword":"k","photos":[{"path":"this path is far too long"}]})",
       "문제 필드: photos.0.path"},
      {R"({"photos":[]})", "문제 필드: keyword"},
      {"{not json", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.body);
    auto r = server.client().Post("/things", tc.body, "application/json");
    EXPECT_EQ(r->status, 422);
    auto j = body_of(r);
    EXPECT_EQ(j["code"], "request.invalid");
    EXPECT_EQ(j["message"], "요청 형식이 계약과 맞지 않는다.");
    if (tc.detail) {
      EXPECT_EQ(j["detail"], *tc.detail);
    } else {
      EXPECT_TRUE(j["detail"].is_null());
    }
    EXPECT_EQ(r->body.find("hunter2"), std::string::npos);
  }
}

TEST_F(Frame, PathParametersAreNamed) {
  // The %20 must reach the handler decoded, giving "t 1".
  auto r = server.client().Get("/things/t%201/parts/p2");
  EXPECT_EQ(body_of(r), (Json{{"thing", "t 1"}, {"part", "p2"}}));
}

TEST_F(Frame, DatabaseBeforeConfigureIsNotReady) {
  // Clears the process-wide database state first, so the result does not depend on which tests ran
  // earlier.
  db::reset_for_tests();
  auto r = server.client().Get("/needs-db");
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(body_of(r)["code"], "engine.db_not_ready");
  EXPECT_EQ(body_of(r)["message"], "프로그램이 아직 준비 중입니다. 잠시 후 다시 시도해 주세요.");
}

TEST_F(Frame, OpenApiDescribesTheApplication) {
  auto j = body_of(server.client().Get("/openapi.json"));
  EXPECT_EQ(j["info"]["title"], "Vellora Engine");
  EXPECT_EQ(j["info"]["version"], "0.1.27");
  EXPECT_TRUE(j["paths"]["/health"].contains("get"));
  // The schema is referenced under the name of the handler's parameter type, so renaming CreateIn
  // changes the published document.
  EXPECT_EQ(
      j["paths"]["/things"]["post"]["requestBody"]["content"]["application/json"]["schema"]["$ref"],
      "#/components/schemas/CreateIn");
  EXPECT_TRUE(j["components"]["schemas"].contains("CreateOut"));
  EXPECT_TRUE(j["components"]["schemas"].contains("EngineHealth"));
  // The page exists only at debug level.
  EXPECT_EQ(server.client().Get("/docs")->status, 404);
}

TEST(Docs, DebugPageWorksOffline) {
  ApiServer server({ApiServer::kToken, false, true});
  server.start();
  auto r = server.client().Get("/docs");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
  // The page must carry its scripts inline and hold no absolute links, or it would need a network
  // to display.
  EXPECT_EQ(r->body.find("<script src"), std::string::npos);
  EXPECT_EQ(r->body.find("http://"), std::string::npos);
  EXPECT_EQ(r->body.find("https://"), std::string::npos);
  EXPECT_NE(r->body.find("Vellora Engine"), std::string::npos);
}

TEST(Streams, OpenStreamsDoNotStarveOrdinaryRequests) {
  ApiServer server;
  std::atomic<bool> stop{false};
  std::atomic<int> open{0};
  server.router().get("/stream", [&](Request&) {
    // Each request gets its own counter, shared with the callback so that it survives from one
    // call to the next.
    auto n = std::make_shared<int>(0);
    return Response::event_stream([&, n](SseWriter& w) -> std::optional<std::chrono::milliseconds> {
      // Counts the stream once, on its first call, when *n is still 0. The matching decrement
      // happens where the stream ends, either on stop or on a failed write.
      if (*n == 0) ++open;
      if (stop || !w.event(std::to_string((*n)++), "tick")) {
        --open;
        return std::nullopt;
      }
      // A returned duration asks to be called again after that delay, whereas nullopt ends the
      // stream.
      return std::chrono::milliseconds(20);
    });
  });
  server.start();
  std::vector<std::thread> readers;
  for (int i = 0; i < 12; ++i) {
    readers.emplace_back([&] {
      auto c = server.client();
      c.Get("/stream", [&](const char*, size_t) { return !stop; });
    });
  }
  while (open < 12) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // All 12 streams are open by now, so these requests show that an open stream does not hold on to
  // what ordinary requests need.
  for (int i = 0; i < 20; ++i) {
    auto r = server.client().Get("/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  stop = true;
  // The readers capture locals by reference, so they must finish before the test returns.
  for (auto& t : readers) t.join();
}

TEST(Streams, EventsCarryIdNameAndMultiLineData) {
  ApiServer server;
  server.router().get("/events", [](Request& req) {
    // Resumes after the id the client last saw.
    const int from = std::stoi(req.header("Last-Event-ID").value_or("0"));
    return Response::event_stream([from](SseWriter& w) -> std::optional<std::chrono::milliseconds> {
      w.comment("hello");
      for (int id = from + 1; id <= from + 2; ++id) {
        // The newline in the data checks framing: server-sent events carry it as separate data
        // lines, which the reader must join again.
        w.event("line one\nline " + std::to_string(id), "progress", std::to_string(id));
      }
      return std::nullopt;
    });
  });
  server.start();
  test::SseReader reader(server.port(), ApiServer::kToken, "/events", "5");
  for (int id : {6, 7}) {
    auto ev = reader.next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->id, std::to_string(id));
    EXPECT_EQ(ev->event, "progress");
    EXPECT_EQ(ev->data, "line one\nline " + std::to_string(id));
  }
  // The stream ended after two events, so nothing more arrives. The "hello" comment was not
  // reported as an event either, since the first one read had id 6.
  EXPECT_FALSE(reader.next(std::chrono::milliseconds(500)));
  EXPECT_EQ(reader.status(), 200);
}

TEST(Background, ScheduledWorkRunsAfterTheHandlerSucceeded) {
  ApiServer server;
  std::promise<std::string> ran;
  std::atomic<int> failed_runs{0};
  server.router().post("/start", [&](Request& req) {
    req.after_response([&] { ran.set_value("done"); });
    return Response::json({{"started", true}}, 202);
  });
  server.router().post("/fail", [&](Request& req) -> Response {
    // The work is queued before the throw, so the test shows that a failing handler discards what
    // it had already scheduled.
    req.after_response([&] { ++failed_runs; });
    throw EngineError("x.y", "m", 409);
  });
  server.start();
  EXPECT_EQ(server.client().Post("/fail", "", "application/json")->status, 409);
  EXPECT_EQ(server.client().Post("/start", "", "application/json")->status, 202);
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  server.background().shutdown(true);
  // Read only after the shutdown, because right after the 409 wrongly kept work might simply not
  // have run yet.
  EXPECT_EQ(failed_runs, 0);
}

}  // namespace
}  // namespace vl::api
