/*
 * Tests the HTTP server at the socket level: which requests it admits, how it frames bodies, and
 * how it shares connections and workers among slow, streaming and ordinary clients. Probe routes
 * echo what the transport handed over, and raw connections send exact bytes that a normal client
 * would not. Extra routes are added before the server starts, and limits are set through its
 * options, small enough to be reached within a test. Event streams count themselves, so that a
 * test can see when they open and end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/api_server.hpp"
#include "support/raw_http.hpp"

namespace vl::api {
namespace {

using namespace std::chrono_literals;
using test::ApiServer;
using test::raw_request;
using test::RawConnection;

// Routes that show what the transport handed over: the body's size and a query or path value.
void mount_probe_routes(Router& r) {
  // Keeps the default body limit, so the size tests can set it against /big.
  r.post("/echo", [](Request& req) {
    return Response::json({{"size", req.body().size()}, {"body", req.body()}});
  });
  // Registering a route returns the route itself, which lets this one raise its own limit to 1
  // MiB.
  r.post("/big", [](Request& req) {
     return Response::json({{"size", req.body().size()}});
   }).max_body = 1024 * 1024;
  r.get("/n/{n}", [](Request& req) { return Response::json({{"n", req.param("n")}}); });
}

// Holds one server that each test starts itself, because the options differ from test to test and
// some routes have to be added first.
class Door : public ::testing::Test {
 protected:
  void start(HttpServer::Options o = {}) {
    mount_probe_routes(server_.router());
    server_.start(std::move(o));
  }
  int port() const { return server_.port(); }
  // The owner's requests still get in, `times` over.
  void expect_health_answers(int times) {
    // Each wait is limited to three seconds, so a server with no free worker fails the test
    // instead of hanging it.
    auto client = server_.client();
    client.set_read_timeout(3, 0);
    for (int i = 0; i < times; ++i) {
      auto r = client.Get("/health");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 200);
    }
  }
  std::atomic<int> open_ticks_{0};  // outlives the server, which ends the streams still open
  ApiServer server_;
};

// A stream that ticks until its client goes, counting the streams of its kind that are open.
struct CountedTicks final : EventSource {
  // Being alive is what counts: the constructor adds one and the destructor takes it away. The
  // server holds the source by shared pointer, so the count falls once the last holder lets go.
  explicit CountedTicks(std::atomic<int>& n, std::chrono::milliseconds every = 20ms)
      : live(n), every(every) {
    ++live;
  }
  ~CountedTicks() override { --live; }
  // Writes one numbered event and returns the delay before the next step. It never returns an
  // empty value, so the stream does not end by itself.
  std::optional<std::chrono::milliseconds> step(SseWriter& out) override {
    out.event(std::to_string(n++));
    return every;
  }
  // A reference, so the counter has to outlive every stream that uses it.
  std::atomic<int>& live;
  std::chrono::milliseconds every;
  int n = 0;
};

contract::Json json_of(const test::RawAnswer& a) {
  return contract::Json::parse(a.body);
}

// Sends `request` on a new connection: the answer must be `status`, and the connection closed.
void expect_refused(int port, const std::string& request, int status) {
  // The checks follow the order of events: the status, the announced close, then the close itself.
  // The waits are limited, so a server that keeps waiting for the rest of a request fails here.
  RawConnection conn(port);
  // Only what is given is sent: a refusal must not wait for more.
  ASSERT_TRUE(conn.send(request));
  auto a = conn.answer(3s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, status);
  EXPECT_EQ(a->headers["connection"], "close");
  EXPECT_TRUE(conn.closed_by_peer(5s));
}

TEST_F(Door, TokenIsJudgedBeforeAnyOfTheBodyIsRead) {
  start();
  struct Case {
    const char* name;
    bool token;
    std::string headers;
    int status;
  };
  // No case sends a single byte of its body, so the answer can depend on the head alone. Without a
  // token the result is 401 whatever the body would be. With one, the declared 200 MiB gives 413
  // and the compressed body gives 415.
  const Case cases[] = {
      {"huge body, no token", false, "Content-Length: 209715200\r\n", 401},
      {"huge chunked body, no token", false, "Transfer-Encoding: chunked\r\n", 401},
      {"compressed body, no token", false, "Content-Length: 10\r\nContent-Encoding: gzip\r\n", 401},
      {"huge body, token", true, "Content-Length: 209715200\r\n", 413},
      {"compressed body, token", true, "Content-Length: 10\r\nContent-Encoding: gzip\r\n", 415},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(port(), raw_request("POST", "/echo", c.headers, c.token), c.status);
  }
}

TEST_F(Door, OversizedHeadsAreRefused) {
  start();
  std::string many;
  // Seventy headers of at most ten bytes come to 690 bytes, so it is their number that is refused
  // and not their size.
  for (int i = 0; i < 70; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The request line has a status of its own, 414, apart from the 431 for headers. The endless
  // head never sends its blank line, so the limit has to act while the head is still incomplete.
  const Case cases[] = {
      {"too many headers", raw_request("GET", "/health", many), 431},
      {"too many header bytes",
       raw_request("GET", "/health", "X-Big: " + std::string(20000, 'a') + "\r\n"), 431},
      {"request line too long", raw_request("GET", "/health?q=" + std::string(10000, 'a')), 414},
      {"endless head", "GET /health HTTP/1.1\r\nX-A: " + std::string(40000, 'a'), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(port(), c.request, c.status);
  }
}

TEST_F(Door, EachRouteCapsItsBody) {
  start();
  // 300 KiB lies above the limit of /echo and below the 1 MiB of /big, so the same body tells the
  // two apart.
  const std::string body(300 * 1024, 'x');
  auto client = server_.client();
  EXPECT_EQ(client.Post("/echo", body, "application/json")->status, 413);
  auto big = client.Post("/big", body, "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(test::body_of(big)["size"], body.size());

  // A chunked body is counted as it arrives.
  RawConnection conn(port());
  conn.send(raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n"));
  const std::string piece(64 * 1024, 'y');
  // The chunk size is hexadecimal: 10000 is 65536, the length of the piece.
  std::string chunk = "10000\r\n" + piece + "\r\n";
  // Five chunks make 320 KiB, and the closing zero chunk is never sent, so the refusal must come
  // from the running count. A failed send ends the loop, as the server may close before it has
  // everything.
  for (int i = 0; i < 5 && conn.send(chunk); ++i) {
  }
  auto a = conn.answer(3s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
}

TEST_F(Door, ChunkedBodiesArriveWhole) {
  start();
  RawConnection conn(port());
  // Three chunks of 5, 1 and 5 bytes make the 11 bytes of "hello world". The chunk extension and
  // the trailer must not end up in the body.
  conn.send(raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") +
            "5;ext=1\r\nhello\r\n1\r\n \r\n5\r\nworld\r\n0\r\nX-Trailer: t\r\n\r\n");
  auto a = conn.answer();
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200);
  EXPECT_EQ(json_of(*a)["body"], "hello world");
}

TEST_F(Door, SlowAndIdleClientsDoNotLockOutTheOwner) {
  // Fewer workers than idle connections: none of them may hold a worker.
  start({.max_workers = 4});
  // Forty connections stop in the middle of a header and forty more say nothing at all, against
  // four workers.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    idle.back()->send("GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(port()));
  expect_health_answers(5);
}

TEST_F(Door, AHeadMustBeCompleteWithinItsDeadline) {
  start({.head_timeout = 300ms});
  RawConnection trickle(port());
  RawConnection silent(port());
  std::atomic<bool> stop{false};
  // Sends a byte every 50 ms, well inside the 300 ms limit. The deadline must therefore run for
  // the whole head and not start again with each byte.
  std::thread drip([&] {
    trickle.send("GET /health HTTP/1.1\r\n");
    while (!stop && trickle.send("X")) std::this_thread::sleep_for(50ms);
  });
  auto a = trickle.answer(3s);
  // The thread is stopped and joined before the first ASSERT. A failed ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the process.
  stop = true;
  drip.join();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 408);
  EXPECT_TRUE(trickle.closed_by_peer(3s));
  // A connection that never began a request is let go without an answer.
  EXPECT_TRUE(silent.closed_by_peer(3s));
  // The peer has already closed, so no wait is needed to know that nothing was sent.
  EXPECT_FALSE(silent.answer(0ms));
}

TEST_F(Door, AFullHouseMakesRoomForTheOwner) {
  // Eight unfinished requests fill the limit, so the owner's connection is the ninth.
  start({.max_connections = 8});
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port()));
    idle.back()->send("GET /he");
  }
  std::this_thread::sleep_for(100ms);  // all eight are accepted before the owner comes
  auto client = server_.client();
  client.set_read_timeout(3, 0);
  auto r = client.Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // The connections were opened in order, so the front one has waited longest.
  EXPECT_TRUE(idle.front()->closed_by_peer(1s));  // the oldest went
}

TEST_F(Door, PipelinedRequestsAreAllAnsweredInOrder) {
  start();
  RawConnection conn(port());
  // Four requests go out in one write. The three body bytes touch the next request line, so
  // reading one byte too many or too few would spoil the HEAD request.
  conn.send(raw_request("GET", "/n/1") + raw_request("POST", "/echo", "Content-Length: 3\r\n") +
            "abc" + raw_request("HEAD", "/health") + raw_request("GET", "/n/3"));
  // Declarators in one declaration are evaluated from left to right, so a1 to a4 are read in the
  // order the answers arrive.
  auto a1 = conn.answer(), a2 = conn.answer(), a3 = conn.answer(), a4 = conn.answer();
  ASSERT_TRUE(a1 && a2 && a3 && a4);
  EXPECT_EQ(json_of(*a1)["n"], "1");
  EXPECT_EQ(json_of(*a2)["body"], "abc");
  EXPECT_EQ(a3->status, 200);  // HEAD: a length but no body, so the next answer reads cleanly
  EXPECT_NE(a3->headers["content-length"], "0");
  EXPECT_EQ(json_of(*a4)["n"], "3");
}

TEST_F(Door, AHalfClosedClientIsStillAnswered) {
  start();
  RawConnection conn(port());
  conn.send(raw_request("POST", "/echo", "Content-Length: 2\r\n") + "hi");
  // Closes only the sending side. The server sees the end of input, but must not take it for a
  // client that has gone.
  conn.shut_write();
  auto a = conn.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(json_of(*a)["body"], "hi");
  EXPECT_TRUE(conn.closed_by_peer());
}

TEST_F(Door, ARequestWithoutALengthHasNoBodyAndIsAnsweredAtOnce) {
  start();
  RawConnection conn(port());
  // Neither a length nor chunked coding is given, so the body is empty by the rules of HTTP/1.1. A
  // server that waited for one would run past the two seconds below.
  conn.send(raw_request("POST", "/echo"));
  auto a = conn.answer(2s);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(json_of(*a)["size"], 0);
}

TEST_F(Door, AmbiguousOrMalformedFramingIsRefusedAndCloses) {
  start();
  // For requests written out by hand. The token is checked too, and without it a case could end in
  // 401 before its own fault is reached.
  const std::string token = std::string("X-VL-Token: ") + ApiServer::kToken + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The cases where the end of the body is in doubt must be refused, because leftover bytes could
  // be read as the next request. Even the list "3, 3", whose values agree, is refused. A malformed
  // request gives 400, an unsupported coding 501, another major version 505 and an unknown
  // expectation 417. Several chunked cases stop right after the bare line feed, so the refusal
  // cannot wait for more input.
  const Case cases[] = {
      {"length and chunked",
       raw_request("POST", "/echo", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n") + "abc",
       400},
      {"two different lengths",
       raw_request("POST", "/echo", "Content-Length: 3\r\nContent-Length: 4\r\n") + "abcd", 400},
      {"length not digits", raw_request("POST", "/echo", "Content-Length: 3x\r\n") + "abc", 400},
      {"signed length", raw_request("POST", "/echo", "Content-Length: +3\r\n") + "abc", 400},
      {"length list", raw_request("POST", "/echo", "Content-Length: 3, 3\r\n") + "abc", 400},
      {"unknown coding", raw_request("POST", "/echo", "Transfer-Encoding: gzip\r\n"), 501},
      {"coding list", raw_request("POST", "/echo", "Transfer-Encoding: gzip, chunked\r\n"), 501},
      {"chunked on 1.0",
       "POST /echo HTTP/1.0\r\n" + token + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"folded header", raw_request("GET", "/health", "X-A: a\r\n  b\r\n"), 400},
      {"blank before colon", raw_request("GET", "/health", "X-A : a\r\n"), 400},
      {"no host", "GET /health HTTP/1.1\r\n" + token + "\r\n", 400},
      {"two hosts", raw_request("GET", "/health", "Host: other\r\n"), 400},
      {"bare line feeds", "GET /health HTTP/1.1\nHost: x\n" + token + "\n", 400},
      {"not origin form", raw_request("GET", "http://x/health"), 400},
      {"bad escape", raw_request("GET", "/health%zz"), 400},
      {"version 2", "GET /health HTTP/2.0\r\nHost: x\r\n" + token + "\r\n", 505},
      {"bad chunk size",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "zz\r\nab\r\n0\r\n\r\n",
       400},
      {"chunk without its line end",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "2\r\nabXY0\r\n\r\n", 400},
      {"bare line feed after a chunk size",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "5\nhello", 400},
      {"bare line feed after chunk data",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\n", 400},
      {"bare line feed after the last chunk",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "0\n", 400},
      {"bare line feed in the trailer",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "0\r\nX-T: t\n", 400},
      {"bare line feed ending the trailer",
       raw_request("POST", "/echo", "Transfer-Encoding: chunked\r\n") + "0\r\n\n", 400},
      {"other expectation", raw_request("POST", "/echo", "Expect: magic\r\n"), 417},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(port(), c.request, c.status);
  }
}

TEST_F(Door, ContinueIsSentOnlyToAnAdmittedRequest) {
  start();
  RawConnection yes(port());
  yes.send(raw_request("POST", "/echo", "Content-Length: 2\r\nExpect: 100-continue\r\n"));
  // Leaves the server time to deal with the head before any of the body exists.
  std::this_thread::sleep_for(100ms);
  yes.send("ok");
  auto a = yes.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(json_of(*a)["body"], "ok");

  RawConnection no(port());
  // The last argument leaves the token out. The two announced bytes are never sent, so the 401
  // must come from the head alone.
  no.send(raw_request("POST", "/echo", "Content-Length: 2\r\nExpect: 100-continue\r\n", false));
  auto b = no.answer();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, 401);
}

TEST_F(Door, StreamsHoldNoWorkerAndEndWhenTheirClientGoes) {
  std::atomic<int> live{0};
  server_.router().get("/ticks", [&](Request&) {
    return Response::event_stream(std::make_shared<CountedTicks>(live));
  });
  start({.max_workers = 2});
  std::vector<std::unique_ptr<RawConnection>> streams;
  // Six streams on two workers: if an open stream kept its worker, only two could open and the
  // wait below would not finish.
  for (int i = 0; i < 6; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port()));
    streams.back()->send(raw_request("GET", "/ticks"));
  }
  while (live < 6) std::this_thread::sleep_for(5ms);
  expect_health_answers(5);
  // Destroying the connections is the only signal the server gets. It has to notice and drop each
  // source, which brings the count back to zero.
  streams.clear();
  // The wait has a limit, so a stream that stays open shows up as a failed expectation.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (live > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(live, 0);
}

TEST_F(Door, StreamsLeaveRoomForOrdinaryRequests) {
  // Counts in the fixture's member and not in a local, because these streams are still open when
  // the test body ends.
  server_.router().get("/ticks", [this](Request&) {
    return Response::event_stream(std::make_shared<CountedTicks>(open_ticks_));
  });
  // Eight connections less the two kept back leave six for streams, so two of the eight requests
  // below must be refused.
  start({.max_connections = 8, .stream_reserve = 2});
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port()));
    streams.back()->send(raw_request("GET", "/ticks"));
  }
  int open = 0;
  int refused = 0;
  for (auto& s : streams) {
    // Only the head is read, since the body of an accepted stream has no end. Which streams are
    // refused is left open; only the totals are checked.
    const auto head = s->read_until("\r\n\r\n", 3s);
    ASSERT_TRUE(head);
    if (head->starts_with("HTTP/1.1 200 ")) ++open;
    if (head->starts_with("HTTP/1.1 503 ")) ++refused;
  }
  EXPECT_EQ(open, 6);
  EXPECT_EQ(refused, 2);
  // The six open streams must still leave room for ordinary requests.
  expect_health_answers(3);
}

// The progress streams the shell keeps open go on ticking after a burst; the workers the burst
// needed must still end.
TEST(Pool, IdleWorkersEndAfterABurst) {
  // The burst is as large as max_workers below, so it can fill the pool completely.
  constexpr int kBurst = 32;
  constexpr int kStreams = 5;
  ApiServer host;
  std::atomic<int> arrived{0};
  std::atomic<std::size_t> peak{0};
  std::atomic<int> live{0};
  // Declared before the route so that its handler can refer to it, and filled before any request
  // can arrive. The counters stand above it and so outlive the server and its streams.
  std::unique_ptr<HttpServer> server;
  host.router().get("/hold", [&](Request&) {
    // Every request of the burst keeps its worker until all of them have one.
    if (++arrived == kBurst) peak = server->workers();
    // The wait has a limit, so a pool that never reaches 32 workers lets its requests go after
    // five seconds, with peak still at 0.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (arrived < kBurst && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    return Response::json({{"ok", true}});
  });
  host.router().get("/ticks", [&](Request&) {
    return Response::event_stream(std::make_shared<CountedTicks>(live, 10ms));
  });
  // Built on the host's routes but run by the test itself, which needs workers() and options of
  // its own.
  server = std::make_unique<HttpServer>(
      host.app(), HttpServer::Options{.max_workers = kBurst, .worker_idle = 500ms});
  // Port 0 lets the system pick a free port, and bind returns the one it chose.
  const int port = server->bind("127.0.0.1", 0);
  // serve() runs on its own thread until stop() is called at the end.
  std::thread serving([&] { server->serve(); });
  while (!server->running()) std::this_thread::yield();

  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port));
    streams.back()->send(raw_request("GET", "/ticks"));
  }
  while (live < kStreams) std::this_thread::sleep_for(5ms);
  std::vector<std::thread> burst;
  for (int i = 0; i < kBurst; ++i) {
    burst.emplace_back([port] {
      httplib::Client c("127.0.0.1", port);
      c.set_default_headers({{"X-VL-Token", ApiServer::kToken}});
      c.Get("/hold");
    });
  }
  // Joining first ensures that every handler has returned before peak is read.
  for (auto& t : burst) t.join();
  EXPECT_EQ(peak, static_cast<std::size_t>(kBurst));

  // What the streams still need: a step of each at once at most, beside the pool's floor of two.
  constexpr std::size_t kNeeded = kStreams + 2;
  const auto until = std::chrono::steady_clock::now() + 3s;
  // Workers may end after 500 ms without work, so three seconds leaves room for a slow machine.
  // The streams keep ticking every 10 ms meanwhile, and must not keep the burst's workers busy in
  // turn.
  while (server->workers() > kNeeded && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(server->workers(), kNeeded);
  streams.clear();
  // stop() has to come before the join, as serving is inside serve() until then. The thread must
  // also be joined before it is destroyed.
  server->stop();
  serving.join();
}

}  // namespace
}  // namespace vl::api
