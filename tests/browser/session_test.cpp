// The browser owner against real Chromium: one thread serving a queue, a browser that dies under
// its work, time-outs that cancel, stops that never leave a browser behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "browser_env.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "platform/programs.hpp"
#include "publish/browser_session.hpp"
#include "support/engine_error.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish {
namespace {

using namespace std::chrono_literals;
using browser::Browser;
using nlohmann::json;
using test::engine_error;
using test::site;

// Polls pred every 10 ms on the calling thread and returns false once the deadline has passed. The
// predicate is tried before the clock is read, so a condition that already holds passes whatever
// the timeout.
template <class P>
bool eventually(P pred, std::chrono::milliseconds timeout = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Holds a work item on the owner thread until the test lets it go; never a browser step.
struct Gate {
  std::promise<void> opened;
  // Built from opened, so it must stay declared after it: members are initialised in declaration
  // order. Once open() has run it stays ready, and a pass() that comes late returns at once.
  std::shared_future<void> is_open = opened.get_future().share();
  std::atomic<bool> reached{false};
  void pass() {
    // Set before the wait, so a test that sees it knows the item has left the queue and is
    // occupying the owner thread.
    reached = true;
    is_open.wait();
  }
  // Works once per gate; a second set_value on the same promise throws std::future_error.
  void open() { opened.set_value(); }
};

class Session : public ::testing::Test {
 protected:
  // Both folders lie under the fixture's own TempDir, so no two tests share a profile. The session
  // is a local of the test body and is destroyed before the fixture removes that directory.
  BrowserSessionOptions options() const {
    BrowserSessionOptions o;
    o.profile_dir = dir / "profile";
    o.launch = test::private_launch_options(o.profile_dir);
    // A callable, not a path: the folder is created when it is called. It holds its own copy of
    // the path and does not refer back to the fixture.
    o.browsers_path = [p = dir / "browsers"] {
      std::filesystem::create_directories(p);
      return p;
    };
    return o;
  }
  // Goes through run(), so it launches a browser when none is up. Equal pids from two calls mean
  // the same process served both; a different pid means a relaunch in between.
  static long pid_of(BrowserSession& s) {
    return s.run([](Browser& b) { return b.info().pid; });
  }
  test::TempDir dir{"vl-session"};
};

void expect_closed(const EngineError& e) {
  EXPECT_EQ(e.code, "publish.browser_closed");
  EXPECT_EQ(e.status_code, 409);
  EXPECT_EQ(e.message,
            "크롬 창이 닫혀 있어서 멈췄습니다. 다시 누르시면 창을 새로 열어 이어서 합니다 — 하는 "
            "동안에는 크롬 창을 닫지 말아 주세요.");
}

TEST_F(Session, StartsOnceNamesWhatItLaunchedAndStopsForGood) {
  BrowserSession s(options());
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.info());
  const BrowserInfo first = s.start();
  const BrowserInfo again = s.start();
  EXPECT_EQ(first.runtime, again.runtime);
  EXPECT_EQ(first.profile_dir, dir / "profile");
  // With an executable set in the environment the runtime gets another name, so the bundled one is
  // expected only without that override.
  if (load_settings_from_environment().browser_executable.empty()) {
    // No Chrome or Edge on the test machines: our Chromium, without its sandbox under root.
    EXPECT_EQ(first.runtime,
              platform::running_as_root() ? "bundled:chromium+nosandbox" : "bundled:chromium");
  }
  EXPECT_TRUE(s.running());
  const long pid = pid_of(s);
  EXPECT_EQ(pid_of(s), pid) << "one browser serves every item";
  EXPECT_EQ(s.run([](Browser& b) { return b.pages().size(); }), 1u);

  s.stop();
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.info());
  s.stop();  // nothing left to stop
  // Stopping ends the browser, not the session object: pid_of() submits an item, and that alone
  // brings up a new process.
  EXPECT_NE(pid_of(s), pid) << "the next item launches a fresh browser";
}

// Three items meet one dying browser. The first is held at the gate and kills it, the second waits
// in the queue without a retry, the third waits with retry_if_closed. The first two must get the
// closed error, and the third must run in a new process.
TEST_F(Session, ABrowserThatDiesFailsItsItemAndEveryQueuedOneAndARereadRunsInAFreshBrowser) {
  BrowserSession s(options());
  s.start();
  // The items capture this state as shared_ptr copies, so what they touch on the owner thread does
  // not depend on the locals of the test body.
  auto gate = std::make_shared<Gate>();
  auto dead_pid = std::make_shared<std::atomic<long>>(0);
  auto second_ran = std::make_shared<std::atomic<bool>>(false);
  // run() blocks its caller until the item is over, so each submission gets a thread of its own
  // while the test steers from here.
  auto first = std::async(std::launch::async, [&] {
    s.run([gate, dead_pid](Browser& b) {
      dead_pid->store(b.info().pid);
      gate->pass();
      b.close_now();  // as when the owner closes Chrome
      b.new_page();
    });
  });
  // From here the first item no longer counts as queued, so queued() counts just those behind it:
  // 1 after the second, 2 after the third. Waiting for each count also fixes their order.
  ASSERT_TRUE(eventually([&] { return gate->reached.load(); }));
  auto second = std::async(std::launch::async,
                           [&] { s.run([second_ran](Browser&) { second_ran->store(true); }); });
  EXPECT_TRUE(eventually([&] { return s.queued() == 1; }));
  auto third = std::async(std::launch::async, [&] {
    return s.run([](Browser& b) { return b.info().pid; }, 30s, /*retry_if_closed=*/true);
  });
  EXPECT_TRUE(eventually([&] { return s.queued() == 2; }));
  gate->open();

  expect_closed(engine_error([&] { first.get(); }));
  expect_closed(engine_error([&] { second.get(); }));
  // The second item failed before its body began, so its caller knows that none of its steps were
  // done.
  EXPECT_FALSE(second_ran->load());
  const long fresh = third.get();
  EXPECT_GT(fresh, 0);
  EXPECT_NE(fresh, dead_pid->load());
  EXPECT_TRUE(s.running());
}

TEST_F(Session, IsNotRunningWhileRetiredAndTheNextItemLaunchesAgain) {
  BrowserSession s(options());
  const long pid = pid_of(s);
  // A page gone under the work counts as the browser gone: the owner retires and closes it.
  expect_closed(engine_error([&] {
    s.run([](Browser& b) {
      auto page = b.new_page();
      page.close();
      page.evaluate("() => 1");
    });
  }));
  // running() is already false when the error reaches the caller, while info() is cleared a little
  // later by the owner, which is why only the latter is polled.
  EXPECT_FALSE(s.running());
  EXPECT_TRUE(eventually([&] { return !s.info(); }));
  EXPECT_NE(pid_of(s), pid);
  EXPECT_TRUE(s.running());
}

// An error that does not mean the browser is gone passes through run() with its type, code and
// status kept, and the same process serves the next item. The two items differ in kind: one
// returns nothing, the other is typed int, so both ways of returning a result are covered.
TEST_F(Session, OtherErrorsOfWorkReachTheCallerAndTheBrowserStaysUp) {
  BrowserSession s(options());
  const long pid = pid_of(s);
  auto throwing_page = [](Browser& b) {
    auto page = b.new_page();
    page.evaluate("() => { throw new Error('boom'); }");
  };
  EXPECT_THROW(s.run(throwing_page), browser::EvaluationError);
  const auto e = engine_error(
      [&] { s.run([](Browser&) -> int { throw EngineError("publish.example", "예시", 422); }); });
  EXPECT_EQ(e.code, "publish.example");
  EXPECT_EQ(e.status_code, 422);
  EXPECT_TRUE(s.running());
  EXPECT_EQ(pid_of(s), pid);
}

// The slow item holds the owner thread with 5 s to spend, one queued behind it has 1 s, and a
// third has 30 s. The first two run out while the gate is shut; the third then reports what it
// found once the gate opens.
TEST_F(Session, ATimedOutItemIsCancelledBeforeTheNextOneRuns) {
  BrowserSession s(options());
  s.start();
  // The site is shared between tests, so old records must go before steps are counted.
  site().reset();
  struct State {
    Gate gate;
    std::atomic<bool> stopped{false};
    std::mutex m;
    std::string stopped_by;
    std::atomic<bool> queued_ran{false};
  };
  auto st = std::make_shared<State>();
  const std::string url = site().url("/form.html");
  auto slow = std::async(std::launch::async, [&] {
    s.run(
        [st, url](Browser& b) {
          auto page = b.new_page();
          page.navigate(url);
          page.evaluate("async () => { await vlRecord('step'); return 1; }");
          st->gate.pass();
          try {
            page.evaluate("async () => { await vlRecord('step'); return 2; }");
          } catch (const std::exception& e) {
            // The item swallows the cancellation here and carries on, which proves that catching
            // it does not win back access to the browser: the close below is refused as well and
            // the tab stays open.
            std::lock_guard lock(st->m);
            st->stopped_by = exception_type_name(e);
          }
          st->stopped = true;
          page.close();  // its cleanup is cancelled too
        },
        // Long enough to reach the gate on a loaded machine; the gate holds it past this anyway.
        5s);
  });
  ASSERT_TRUE(eventually([&] { return st->gate.reached.load(); }));
  // Times out while still queued: it never runs at all.
  auto skipped =
      std::async(std::launch::async, [&] { s.run([st](Browser&) { st->queued_ran = true; }, 1s); });
  auto next = std::async(std::launch::async, [&] {
    return s.run(
        [st](Browser& b) {
          std::lock_guard lock(st->m);
          return json{{"slowStopped", st->stopped.load()},
                      {"stoppedBy", st->stopped_by},
                      {"pages", b.pages().size()}};
        },
        30s);
  });
  // Futures cannot be copied, so the pairs hold pointers. Both errors arrive with the gate still
  // shut, so a caller gets its time-out without waiting for the work to end.
  for (auto [f, seconds] : {std::pair{&slow, 5}, std::pair{&skipped, 1}}) {
    const auto e = engine_error([&] { f->get(); });
    EXPECT_EQ(e.code, "publish.browser_timeout");
    EXPECT_EQ(e.status_code, 504);
    EXPECT_EQ(e.message, "네이버 작업이 " + std::to_string(seconds) +
                             "초 안에 끝나지 않았습니다. 다시 시도해 주세요.");
  }
  // Opened only after both time-outs were seen, so the slow item's second step is tried when it is
  // already cancelled. Opened earlier, that step could still be recorded and the count below would
  // be 2.
  st->gate.open();
  const json seen = next.get();
  EXPECT_EQ(seen["slowStopped"], true) << "the next item waited for the cancelled one to stop";
  EXPECT_EQ(seen["stoppedBy"], "vl::publish::WorkCancelled");
  EXPECT_EQ(site().count("step"), 1) << "no step reached the browser after the time-out";
  EXPECT_FALSE(st->queued_ran.load());
  EXPECT_EQ(seen["pages"], 1) << "the tab the cancelled item left open was closed for it";
  EXPECT_TRUE(s.running());
}

TEST_F(Session, WithoutAnyBrowserEverySixAttemptsAreNamed) {
  BrowserSessionOptions o = options();
  // The paths point into a folder that was never created, so each launch fails at once whatever is
  // installed on the machine.
  o.candidates = [missing = dir / "missing"](const std::filesystem::path&) {
    return std::vector<LaunchCandidate>{{"chrome", "channel:chrome", missing / "chrome", {}},
                                        {"msedge", "channel:msedge", missing / "msedge", {}},
                                        {"bundled", "bundled:chromium", missing / "chromium", {}}};
  };
  BrowserSession s(o);
  for (int i = 0; i < 2; ++i) {  // start and run alike, and again after a failure
    const auto e = engine_error([&] {
      if (i == 0)
        s.start();
      else
        s.run([](Browser&) {});
    });
    EXPECT_EQ(e.code, "publish.no_browser");
    EXPECT_EQ(e.status_code, 503);
    EXPECT_EQ(e.message,
              "글을 올리려면 크롬(Chrome) 또는 엣지(Edge)가 필요합니다. 이 PC 에서 둘 다 열지 "
              "못했습니다. 크롬을 설치한 뒤 다시 시도해 주세요.");
    // Three candidates are tried in order with the sandbox and then the same three without it, 3 ×
    // 2 = 6 entries. The order of the text is the order of the attempts.
    EXPECT_EQ(e.detail.value_or(""),
              "chrome=LaunchError / msedge=LaunchError / bundled=LaunchError / "
              "chrome+nosandbox=LaunchError / msedge+nosandbox=LaunchError / "
              "bundled+nosandbox=LaunchError");
    EXPECT_FALSE(s.running());
    EXPECT_FALSE(s.info());
  }
}

// A stop takes its place in the queue like an item. With the first held at the gate, the second
// item and the stop make queued() 2, and both results must still arrive before the browser goes.
TEST_F(Session, StopLetsQueuedWorkRunFirst) {
  BrowserSession s(options());
  s.start();
  auto gate = std::make_shared<Gate>();
  auto first = std::async(std::launch::async, [&] {
    return s.run([gate](Browser& b) {
      gate->pass();
      return b.new_page().evaluate("() => 1").get<int>();
    });
  });
  ASSERT_TRUE(eventually([&] { return gate->reached.load(); }));
  auto second = std::async(std::launch::async, [&] {
    return s.run([](Browser& b) { return b.new_page().evaluate("() => 2").get<int>(); });
  });
  EXPECT_TRUE(eventually([&] { return s.queued() == 1; }));
  auto stopping = std::async(std::launch::async, [&] { s.stop(); });
  EXPECT_TRUE(eventually([&] { return s.queued() == 2; }));  // the stop waits behind it
  gate->open();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second.get(), 2);
  stopping.get();
  EXPECT_FALSE(s.running());
  EXPECT_FALSE(s.info());
}

TEST_F(Session, StopKillsABrowserThatDoesNotCloseInTime) {
  BrowserSessionOptions o = options();
  // Both waits are cut to 300 ms so that they run out while the gate is shut and stop() has to go
  // on to the kill.
  o.stop_wait = 300ms;
  o.retired_join = 300ms;
  BrowserSession s(o);
  s.start();
  auto gate = std::make_shared<Gate>();
  // Starts as true, so the false read at the end can only come from the item itself having looked
  // at its old browser.
  auto still_connected = std::make_shared<std::atomic<bool>>(true);
  auto old_pid = std::make_shared<std::atomic<long>>(0);
  auto stuck = std::async(std::launch::async, [&] {
    s.run([gate, still_connected, old_pid](Browser& b) {
      old_pid->store(b.info().pid);
      gate->pass();
      still_connected->store(b.connected());
      b.new_page();
    });
  });
  ASSERT_TRUE(eventually([&] { return gate->reached.load(); }));
  s.stop();  // the work holds the owner thread past both waits
  EXPECT_FALSE(s.running());
  // A launch on the same profile works only once the old browser is really gone.
  const long fresh = pid_of(s);
  EXPECT_NE(fresh, old_pid->load());
  // The old item wakes only after a new browser is up. It must still fail with the closed error,
  // not carry on in the new process.
  gate->open();
  expect_closed(engine_error([&] { stuck.get(); }));
  EXPECT_FALSE(still_connected->load()) << "the stuck item's browser had been killed";
}

TEST_F(Session, TheExitPathCancelsWorkAndClosesTheBrowserInAnOrderlyWay) {
  BrowserSession s(options());
  const std::string url = site().url("/cookies/set");
  auto steps = std::make_shared<std::atomic<int>>(0);
  auto busy = std::async(std::launch::async, [&] {
    s.run([steps, url](Browser& b) {
      auto page = b.new_page();
      page.navigate(url);
      for (int i = 0; i < 1000; ++i) {  // bounded, so a failing test cannot hang
        // Each step takes at least 20 ms in the page, so the full loop would last 20 s or more and
        // the exit is sure to find the item in the middle of its work.
        page.evaluate("() => new Promise((r) => setTimeout(r, 20))");
        ++*steps;
      }
    });
  });
  EXPECT_TRUE(eventually([&] { return steps->load() > 0; }));
  auto queued = std::async(std::launch::async, [&] { s.run([](Browser&) {}); });
  EXPECT_TRUE(eventually([&] { return s.queued() == 1; }));
  close_browsers_for_exit(5000ms);
  // The running item ends with the cancellation itself, while the queued one, which never began,
  // gets the closed error that callers know from a dead browser.
  EXPECT_THROW(busy.get(), WorkCancelled);
  expect_closed(engine_error([&] { queued.get(); }));
  EXPECT_TRUE(eventually([&] { return !s.running(); }, 1000ms));
  // The next item launches again on the same profile, so any cookie it lists must have been read
  // back from disk.
  s.stop();
  // The cookie set before the exit is on disk: the browser closed, it was not killed.
  const bool kept = s.run([](Browser& b) {
    for (const auto& c : b.cookies()) {
      if (c.name == "vl_persist") return true;
    }
    return false;
  });
  EXPECT_TRUE(kept);
}

// The closing words count only inside a ProtocolError, the browser's own answer to a command.
// "Target closed" is true there and false in a runtime_error. A page or a selector can contain the
// same words, and matching on text alone would retire a healthy browser.
TEST(BrowserGone, IsToldByTypeOrByTheBrowsersOwnWords) {
  using browser::ProtocolError;
  struct Case {
    // An exception_ptr keeps the concrete type of each error, so rows of unrelated types share one
    // array and are rethrown as what they were.
    std::exception_ptr error;
    bool gone;
  };
  const Case cases[] = {
      // Our own kinds.
      {std::make_exception_ptr(browser::BrowserClosedError()), true},
      {std::make_exception_ptr(browser::TargetClosedError()), true},
      {std::make_exception_ptr(
           browser::TargetClosedError(browser::TargetClosedError::Reason::crashed)),
       true},
      // The browser refusing a command with words that say it is gone.
      {std::make_exception_ptr(ProtocolError("Runtime.callFunctionOn", "Target closed")), true},
      {std::make_exception_ptr(ProtocolError("Page.navigate", "Browser has been disconnected")),
       true},
      {std::make_exception_ptr(
           ProtocolError("Runtime.evaluate", "pipe: Connection closed by peer")),
       true},
      {std::make_exception_ptr(ProtocolError("Page.reload", "browser closed unexpectedly")), true},
      {std::make_exception_ptr(ProtocolError("DOM.resolveNode", "No node with given id found")),
       false},
      // The same words from anywhere but the browser: a message of ours, a page's script, text of
      // the page or a selector quoted in a time-out.
      {std::make_exception_ptr(std::runtime_error("Target closed")), false},
      {std::make_exception_ptr(std::runtime_error("Browser has been disconnected")), false},
      {std::make_exception_ptr(std::runtime_error("pipe: Connection closed by peer")), false},
      {std::make_exception_ptr(std::runtime_error("browser closed unexpectedly")), false},
      {std::make_exception_ptr(
           browser::EvaluationError("Error: Target page, context or browser has been closed")),
       false},
      {std::make_exception_ptr(browser::TimeoutError(
           "Timeout 30000ms exceeded clicking locator('text=보내기'): <div class=\"browser "
           "closed\"> intercepts pointer events")),
       false},
      {std::make_exception_ptr(
           browser::ElementError("Not a file input: locator('text=connection closed')")),
       false},
      {std::make_exception_ptr(browser::ContextLostError(
           "Execution context was destroyed, most likely because of a navigation")),
       false},
      {std::make_exception_ptr(browser::TimeoutError("Timeout exceeded waiting for #x")), false},
      {std::make_exception_ptr(browser::EvaluationError("boom")), false},
      {std::make_exception_ptr(EngineError("publish.browser_closed", "닫힘", 409)), false},
      {std::make_exception_ptr(WorkCancelled()), false},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      SCOPED_TRACE(describe_exception(e));
      EXPECT_EQ(is_browser_gone(e), c.gone);
    }
  }
}

TEST(LaunchCandidates, ChromeThenEdgeThenOursOrTheOverrideAlone) {
  test::TempDir dir("vl-candidates");
  // Flattens the list to name=runtime pairs, so one comparison checks the entries, their order and
  // their number.
  auto names = [](const std::vector<LaunchCandidate>& list) {
    std::string out;
    for (const auto& c : list) out += c.name + "=" + c.runtime + ";";
    return out;
  };
  const auto discovered = launch_candidates({}, dir.path());
  EXPECT_EQ(names(discovered),
            "chrome=channel:chrome;msedge=channel:msedge;bundled=bundled:chromium;");
  // An empty executable leaves the choice to the channels, here chromium alone, so the entry still
  // stands in the list with nothing bundled.
  EXPECT_TRUE(discovered[2].executable.empty()) << "no Chromium of ours yet: the system's";
  EXPECT_EQ(discovered[2].channels, std::vector<browser::Channel>{browser::Channel::chromium});

  // Ours, once it is in the browsers folder.
  const auto own = bundled_chromium_path(dir.path());
  // This is the place bundled_chromium_path() names; with the file there, the third entry switches
  // from a channel lookup to this path.
  dir.write("chromium/chrome", "#!/bin/sh\n");
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  EXPECT_EQ(launch_candidates({}, dir.path())[2].executable, own);
  EXPECT_EQ(find_bundled_chromium(dir.path()), own);

  // An override replaces discovery: the list has one entry, with no fallback to an installed
  // browser should it fail to start.
  const auto custom = launch_candidates("/opt/custom/chrome", dir.path());
  EXPECT_EQ(names(custom), "custom=custom;");
  EXPECT_EQ(custom[0].executable, "/opt/custom/chrome");
}

}  // namespace
}  // namespace vl::publish
