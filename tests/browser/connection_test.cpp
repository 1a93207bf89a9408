// The transport against a stand-in browser on two pipes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "browser/connection.hpp"
#include "browser/errors.hpp"
#include "platform/pipe_io.hpp"
#include "platform/process.hpp"

namespace vl::browser::detail {
namespace {

using namespace std::chrono_literals;

// Plays the browser: reads our requests and answers as scripted.
class FakePeer {
 public:
  // Each pipe runs one way: to_us_ carries the peer's answers, to_peer_ carries the requests of
  // the Connection under test.
  FakePeer() : to_us_(platform::make_pipe()), to_peer_(platform::make_pipe()) {}
  // The tests declare the peer before the Connection, so the Connection is destroyed first and
  // these ends are not closed while it still lives.
  ~FakePeer() {
    close_output();
    platform::close_fd(to_us_.read);
    platform::close_fd(to_peer_.read);
    platform::close_fd(to_peer_.write);
  }
  std::intptr_t our_read() const { return to_us_.read; }
  std::intptr_t our_write() const { return to_peer_.write; }

  void write(const std::string& text) { platform::write_all(to_us_.write, text); }
  // Closing the only write end gives the reader an end of stream. The -1 matters because the
  // destructor calls this again: the old number could by then belong to another open file.
  void close_output() {
    platform::close_fd(to_us_.write);
    to_us_.write = -1;
  }
  // The next request we sent, as JSON.
  json next_request() {
    // A message ends at a NUL byte. One read may bring half a message or several, so bytes gather
    // in inbox_ and only the first whole message is taken; the rest waits for the next call.
    while (true) {
      auto nul = inbox_.find('\0');
      if (nul != std::string::npos) {
        json m = json::parse(inbox_.substr(0, nul));
        inbox_.erase(0, nul + 1);
        return m;
      }
      // No data within five seconds and an empty chunk both count as "no request", so a script
      // that waits in vain ends with an exception instead of hanging.
      auto chunk = platform::read_some(to_peer_.read, 65536, 5000ms);
      if (!chunk || chunk->empty()) throw std::runtime_error("no request");
      inbox_ += *chunk;
    }
  }

 private:
  platform::PipeEnds to_us_;
  platform::PipeEnds to_peer_;
  std::string inbox_;
};

// The terminator is built with a count because a "\0" literal would append nothing. It cannot
// occur inside the message, as dump() writes control characters as escapes.
std::string frame(const json& j) {
  return j.dump() + std::string(1, '\0');
}

// Shared by the hooks and the test body, which may be on different threads: seen and closed are
// touched only while m is held, and each change wakes cv.
struct Events {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> seen;  // session, method
  bool closed = false;
};

// The hooks keep a reference to ev, so the Events must outlive the Connection; the tests declare
// it first for that reason.
Connection::Hooks hooks(Events& ev) {
  Connection::Hooks h;
  h.event = [&ev](const std::string& s, const std::string& m, json&) {
    std::lock_guard l(ev.m);
    ev.seen.emplace_back(s, m);
    ev.cv.notify_all();
  };
  h.closed = [&ev] {
    std::lock_guard l(ev.m);
    ev.closed = true;
    ev.cv.notify_all();
  };
  return h;
}

TEST(Connection, AnswersCallsByIdEvenWhenRepliesComeOutOfOrder) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  std::promise<std::string> first;
  auto first_result = first.get_future();
  c.call_async("", "A.first", json::object(),
               [&](Reply& r) { first.set_value(r.result.value("who", "")); });
  // The peer takes both requests before it answers and then replies to the second one first.
  // Matching replies by arrival would hand "b" to the first caller.
  std::thread browser([&] {
    const json a = peer.next_request();
    const json b = peer.next_request();
    EXPECT_EQ(b["sessionId"], "S1");
    peer.write(frame({{"id", b["id"]}, {"result", {{"who", "b"}}}, {"sessionId", "S1"}}));
    peer.write(frame({{"id", a["id"]}, {"result", {{"who", "a"}}}}));
  });
  const json r = c.call("S1", "B.second", json::object(), 5000ms);
  EXPECT_EQ(r["who"], "b");
  // Waiting with a limit before get() turns a lost reply into a failed check instead of a test
  // that never ends.
  ASSERT_EQ(first_result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first_result.get(), "a");
  browser.join();
}

TEST(Connection, BlockingCallReturnsItsResultAndEventsGoToTheHandler) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  std::thread browser([&] {
    const json req = peer.next_request();
    EXPECT_EQ(req["method"], "Browser.getVersion");
    // An empty session string means the browser itself, and the request must then leave the field
    // out altogether.
    EXPECT_FALSE(req.contains("sessionId"));
    // The event has no id and arrives ahead of the reply, so the waiting call must not take it for
    // its answer.
    peer.write(frame({{"method", "Target.targetCreated"}, {"params", json::object()}}));
    // One reply split over two writes.
    const std::string reply = frame({{"id", req["id"]}, {"result", {{"product", "Chrome/1"}}}});
    // Ten bytes hold no terminator. The pause gives the reader time to meet the unfinished
    // message, which it must keep until the remainder comes.
    peer.write(reply.substr(0, 10));
    std::this_thread::sleep_for(20ms);
    peer.write(reply.substr(10));
  });
  const json r = c.call("", "Browser.getVersion", json::object(), 5000ms);
  browser.join();
  EXPECT_EQ(r["product"], "Chrome/1");
  std::unique_lock l(ev.m);
  // The call may return before the event handler has run, so its effect is awaited and not read at
  // once.
  ev.cv.wait_for(l, 2s, [&] { return !ev.seen.empty(); });
  ASSERT_EQ(ev.seen.size(), 1u);
  EXPECT_EQ(ev.seen[0].second, "Target.targetCreated");
}

TEST(Connection, ProtocolErrorsCarryTheBrowsersMessage) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  std::thread browser([&] {
    const json req = peer.next_request();
    peer.write(frame(
        {{"id", req["id"]}, {"error", {{"code", -32000}, {"message", "Invalid timezone ID"}}}}));
  });
  try {
    c.call("S", "Emulation.setTimezoneOverride", json::object(), 5000ms);
    FAIL();
  } catch (const ProtocolError& e) {
    // The error keeps the browser's bare text apart from the method that was called, so callers
    // can test either without taking what() to pieces.
    EXPECT_EQ(e.protocol_message, "Invalid timezone ID");
    EXPECT_EQ(e.method, "Emulation.setTimezoneOverride");
  }
  browser.join();
}

TEST(Connection, ATimeOutNamesTheMethod) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  try {
    // The peer never reads or answers here, so the 50ms limit is the only way out, and both it and
    // the method name must show in the message.
    c.call("", "Page.navigate", json::object(), 50ms);
    FAIL();
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timeout 50ms exceeded waiting for the browser to answer Page.navigate");
  }
}

TEST(Connection, EndOfStreamFailsWaitingAndLaterCallsAsBrowserClosed) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  // Reading the request first makes sure that the call is already pending when the stream ends.
  std::thread browser([&] {
    peer.next_request();
    peer.close_output();
  });
  try {
    c.call("S", "Runtime.evaluate", json::object(), 5000ms);
    FAIL();
  } catch (const BrowserClosedError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("has been closed"), std::string::npos);
    EXPECT_NE(what.find("connection closed"), std::string::npos);
  }
  browser.join();
  // Nobody is left to answer, yet the error must be the closed browser and not a time-out.
  EXPECT_THROW(c.call("", "Browser.getVersion", json::object(), 1000ms), BrowserClosedError);
  std::unique_lock l(ev.m);
  EXPECT_TRUE(ev.cv.wait_for(l, 2s, [&] { return ev.closed; }));
}

TEST(Connection, ADeadSessionFailsItsCallsAsTargetClosedAndOthersGoOn) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  // The session is failed from a second thread, and only after its request was read, so the call
  // is woken while it waits. The kind target_crashed must come out as the reason crashed.
  std::thread killer([&] {
    peer.next_request();
    c.fail_session("S1", Reply::Kind::target_crashed);
  });
  try {
    c.call("S1", "Runtime.evaluate", json::object(), 5000ms);
    FAIL();
  } catch (const TargetClosedError& e) {
    EXPECT_EQ(e.reason, TargetClosedError::Reason::crashed);
    EXPECT_NE(std::string(e.what()).find("Target page, context or browser has been closed"),
              std::string::npos);
  }
  killer.join();
  // A call on the dead session is refused without being written. If it were sent, the peer below
  // would read it first and answer its id, and the S2 call would time out.
  EXPECT_THROW(c.call("S1", "Page.enable", json::object(), 1000ms), TargetClosedError);
  std::thread browser([&] {
    const json req = peer.next_request();
    peer.write(frame({{"id", req["id"]}, {"result", json::object()}}));
  });
  EXPECT_NO_THROW(c.call("S2", "Page.enable", json::object(), 5000ms));
  browser.join();
}

TEST(Connection, AnUnreadableReplyFailsOnlyItsOwnCall) {
  FakePeer peer;
  Events ev;
  Connection c(peer.our_read(), peer.our_write(), hooks(ev));
  std::thread browser([&] {
    const json req = peer.next_request();
    // Written by hand, since the text holds half of a surrogate pair, which the JSON library
    // refuses. The id in front is intact, so the failure can be tied to the call that waits for
    // it.
    peer.write("{\"id\":" + req["id"].dump() + ",\"result\":{\"s\":\"\\ud800\"}}" +
               std::string(1, '\0'));
  });
  EXPECT_THROW(c.call("", "Runtime.evaluate", json::object(), 5000ms), ProtocolError);
  browser.join();
}

}  // namespace
}  // namespace vl::browser::detail
