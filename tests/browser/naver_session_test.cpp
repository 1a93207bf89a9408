// The owner's blog session against the fixture's login and blog pages in real Chromium: logins
// that never type, a checkbox that fights back, a neighbour's link that must not become the
// owner's blog, and a profile that outlives a restart but not a disconnect.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "browser_env.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "db/repo/events.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "publish/session_service.hpp"
#include "support/engine_error.hpp"
#include "support/fixture_site.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish {
namespace {

using namespace std::chrono_literals;
using contract::NaverSessionState;
using test::engine_error;

// Polls pred every 50ms until it holds or the timeout has passed. The condition is tested before
// the clock, so one that already holds returns true without sleeping, even with a zero timeout. A
// pred that blocks can overrun the limit, since the clock is read only between calls.
template <class P>
bool settles(P pred, std::chrono::milliseconds timeout = 30000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

using test::LogLines;

// The blog service's host layout, so that the login cookies are shared as on the real site.
test::FixtureSite::Options naver_hosts() {
  test::FixtureSite::Options o;
  // All three names lie under vl.test, so a cookie set for that parent domain reaches each of
  // them.
  o.hosts = {{"main", "blog.vl.test"}, {"login", "nid.vl.test"}, {"mobile", "m.blog.vl.test"}};
  return o;
}

// Gives each test its own database, profile directory and fixture site. The members are built
// before the constructor body runs, so dir is ready for db::configure. The destructor body runs
// before they are destroyed, so the database is reset while its directory still exists.
class NaverSession : public ::testing::Test {
 protected:
  NaverSession() { db::configure(dir / "vellora.sqlite3"); }
  ~NaverSession() override { db::reset_for_tests(); }

  std::filesystem::path profile() const { return dir / "browser" / "naver"; }

  // Builds fresh options on each call, so a test can change waits or the selector pack before
  // moving them into a service. The browser_options callback captures this, so a service must not
  // outlive the fixture; the tests keep theirs as locals.
  SessionServiceOptions options() {
    SessionServiceOptions o;
    o.profile_dir = profile();
    o.browser_options = [this](const std::filesystem::path& p) {
      BrowserSessionOptions b;
      b.launch = test::private_launch_options(p);
      // Only this site's names: the shared site's rule would shadow them.
      std::erase_if(b.launch.extra_args,
                    [](const std::string& a) { return a.starts_with("--host-resolver-rules="); });
      b.launch.extra_args.push_back(site.resolver_argument());
      b.browsers_path = [d = dir / "browsers"] {
        std::filesystem::create_directories(d);
        return d;
      };
      return b;
    };
    // The map and place origins use the reserved .invalid domain, which never resolves, so a stray
    // request cannot reach a real server.
    o.origins = {site.origin("main"),       site.origin("mobile"),   site.origin("login"),
                 "http://place.vl.invalid", "http://map.vl.invalid", "http://smap.vl.invalid"};
    o.pack = [] { return load("naver", shipped_data_dir() / "selectors", ""); };
    o.connect = [] { return db::connection(); };
    // Kept below the 30 s default of settles(), so a login that is never submitted ends before the
    // polling gives up.
    o.waits.login = 6000ms;
    o.waits.login_poll = 200ms;
    o.waits.login_margin = 30s;
    return o;
  }

  // The owner's state after a login that answered at once has ended.
  LoginProgress settled(SessionService& s) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(settles([&] { return s.login_progress().settled; }));
    return s.login_progress();
  }

  test::TempDir dir{"vl-naver-session"};
  test::FixtureSite site{naver_hosts()};
};

// Runs two services one after the other on the same profile path. The inner block ends the first
// before the second exists, so the second can learn of the login only from what was left on disk.
TEST_F(NaverSession, ABackgroundLoginOpensOnePageTypesNothingAndOutlivesARestart) {
  LogLines logs;
  {
    SessionService s(options());
    auto db = db::connection();
    const auto first = s.start_login();
    // A second start joins the login already running instead of opening another page; the single
    // hit on the login address further down proves it.
    const auto second = s.start_login();
    EXPECT_EQ(first.state, NaverSessionState::logging_in);
    EXPECT_EQ(second.state, NaverSessionState::logging_in);
    EXPECT_EQ(s.status(db).state, NaverSessionState::logging_in) << "answered from the tracker";

    const auto done = settled(s);
    EXPECT_EQ(done.state, NaverSessionState::logged_in);
    EXPECT_EQ(done.blog_id, "owner_blog1");
    EXPECT_FALSE(done.error);
    EXPECT_EQ(site.hits("GET", "/nidlogin.login"), 1);
    EXPECT_EQ(site.count("naver_login_input"), 0) << "the engine never touches ID or password";

    const auto status = s.status(db);
    EXPECT_EQ(status.state, NaverSessionState::logged_in);
    EXPECT_EQ(status.blog_id, "owner_blog1");
    EXPECT_TRUE(status.expires_at);
    EXPECT_EQ(db::repo::settings::get_value(db, kBlogIdKey), "owner_blog1");
    const auto events = db::repo::events::list_since(db, db::EventEntity::engine);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "naver_login");
    // Compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(events[0].payload.dump(),
              R"({"state":"logged_in","keepLoggedIn":true,"blogId":"owner_blog1"})");

    // The login tab is the last one: parked on the own blog, never closed.
    const auto pages = s.browser()->run([](browser::Browser& b) {
      // Only strings leave the callback, so no page handle is used outside run().
      std::vector<std::string> urls;
      for (auto& p : b.pages()) urls.push_back(p.url());
      return urls;
    });
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0], site.url("/owner_blog1"));
    // Closes the browser before the next service opens the same profile, because Chromium lets
    // only one running instance use a profile directory.
    s.shutdown();
  }
  SessionService again(options());
  auto db = db::connection();
  EXPECT_EQ(again.status(db).state, NaverSessionState::unknown) << "no window without check";
  EXPECT_FALSE(again.browser_made());
  // The last argument asks for a real check, which may start a browser. Without it the new service
  // answers unknown, since it has seen no login itself.
  const auto checked = again.status(db, false, true);
  EXPECT_EQ(checked.state, NaverSessionState::logged_in);
  EXPECT_EQ(checked.blog_id, "owner_blog1");
  const auto lines = logs.lines();
  // Without this check the loop below would also pass if nothing had been logged.
  EXPECT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("SECRET-VALUE"), std::string::npos) << line;
  }
}

TEST_F(NaverSession, TheKeepLoggedInBoxDecidesWhetherTheLoginLasts) {
  struct Case {
    const char* box;
    std::optional<std::string> code;
    NaverSessionState state;
  };
  // Each row pairs the box's behaviour with the outcome. Only a box known to be off refuses the
  // login, with an error and the state logged_out. A page without a recognised box lets the login
  // through but reports expired, as nothing shows that it will last.
  const Case cases[] = {
      {"covered", std::nullopt, NaverSessionState::logged_in},  // ticked through its label
      {"unchecks", "publish.session_not_persistent", NaverSessionState::logged_out},
      {"none", std::nullopt, NaverSessionState::expired},  // unknown box: no refusal
  };
  // The owner submits only after the engine has dealt with the box, which it may try for a while.
  site.set_knob("submit_ms", "3500");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    // Each case starts without the cookies of the one before. The previous service went out of
    // scope at the end of its pass, so its browser no longer uses the directory.
    std::filesystem::remove_all(profile());
    site.set_knob("box", c.box);
    auto o = options();
    // The order of the times matters: work on the box may take 1000ms, the page submits at 3500ms,
    // and the login wait ends at 6000ms.
    o.waits.checkbox = 1000ms;
    SessionService s(std::move(o));
    auto db = db::connection();
    if (c.code) {
      const auto e = engine_error([&] { s.open_login(db); });
      EXPECT_EQ(e.code, *c.code);
      EXPECT_EQ(e.status_code, 409);
      EXPECT_EQ(e.message,
                "'로그인 상태 유지'가 꺼진 채 로그인하셔서, 브라우저를 닫으면 로그인이 풀립니다. "
                "그 칸을 켜고 다시 로그인해 주세요.");
      // ASSERT, because the next line dereferences the optional. The refusal must be stored in the
      // progress as well as thrown to the caller.
      ASSERT_TRUE(s.login_progress().error);
      EXPECT_EQ(s.login_progress().error->code, *c.code);
    } else {
      EXPECT_EQ(s.open_login(db).state, c.state);
    }
    EXPECT_EQ(s.login_progress().state, c.state);
    EXPECT_EQ(site.count("naver_login_input"), 0);
  }
}

TEST_F(NaverSession, TheBlogIdComesFromTheRedirectOrTheOwnLinkNeverANeighbours) {
  struct Case {
    const char* my_blog;
    std::string blog_id;
  };
  // Every case expects a different id, so a cached one cannot pass for a fresh result: the script
  // case must give owner_b although owner_a was found just before.
  const Case cases[] = {{"redirect", "owner_a"}, {"script", "owner_b"}, {"links", "owner_c"}};
  auto o = options();
  o.waits.detect = 2000ms;
  SessionService s(std::move(o));
  auto db = db::connection();
  // Logged in as the fixture's owner, without a login window.
  s.browser()->run([url = site.url("/nidlogin.fixture", "login")](browser::Browser& b) {
    b.pages().at(0).navigate(url);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.my_blog);
    site.set_knob("my_blog", c.my_blog);
    site.set_knob("blog_id", c.blog_id);
    const auto status = s.status(db, true);
    EXPECT_EQ(status.state, NaverSessionState::logged_in);
    EXPECT_EQ(status.blog_id, c.blog_id);
  }
  // The neighbour's blog must not even be visited while the own one is being looked for.
  EXPECT_EQ(site.hits("GET", "/neighbour_7"), 0);

  // A service page that does not answer in time leaves the cached id, and the status answers.
  site.set_knob("blog_id", "owner_d");
  // The answer takes 4000ms but detection waits only 2000ms, so owner_d never arrives and owner_c
  // from the last case stays.
  site.set_delay("/MyBlog.naver", 4000ms);
  const auto slow = s.status(db, true);
  EXPECT_EQ(slow.state, NaverSessionState::logged_in);
  EXPECT_EQ(slow.blog_id, "owner_c");
}

TEST_F(NaverSession, APackWithoutTheOwnLinkKeyLogsInAndTakesNoIdFromLinks) {
  auto o = options();
  o.waits.detect = 2000ms;
  // Takes the shipped pack and removes a single key, so the rest of the login runs with the real
  // selectors.
  o.pack = [] {
    const auto path = shipped_data_dir() / "selectors" / "naver.v1.json";
    auto json = nlohmann::ordered_json::parse(read_file_bytes(path));
    json["selectors"].erase(std::string(naver::kOwnBlogLinkKey));
    return parse(json.dump(), path);
  };
  SessionService s(std::move(o));
  auto db = db::connection();
  site.set_knob("my_blog", "links");
  const auto login = s.open_login(db);
  EXPECT_EQ(login.state, NaverSessionState::logged_in);
  EXPECT_FALSE(login.blog_id);
  EXPECT_FALSE(s.login_progress().error);
  // The address the service sends the owner to still names the blog.
  site.set_knob("my_blog", "redirect");
  // The login above yielded no id, so this one can only come from the redirect, which needs no
  // link selector.
  EXPECT_EQ(s.status(db, true).blog_id, "owner_blog1");
}

TEST_F(NaverSession, DisconnectWaitsForTheBrowserToBeFreeAndThenRemovesTheProfile) {
  // Keeps the login open until its wait runs out, which gives disconnect a running login to
  // collide with.
  site.set_knob("submit", "never");
  SessionService s(options());
  auto db = db::connection();
  // Stored beforehand to show that a refused disconnect leaves the id alone and a successful one
  // clears it.
  db::repo::settings::set_value(db, kBlogIdKey, "owner_blog1");

  s.start_login();
  auto e = engine_error([&] { s.disconnect(db); });
  EXPECT_EQ(e.code, "publish.login_in_progress");
  EXPECT_EQ(e.status_code, 409);
  EXPECT_EQ(e.message, "로그인 창이 열려 있습니다. 로그인을 마친 뒤 다시 눌러주세요.");
  // The login has to end first, or the next refusal would again be login_in_progress and not
  // browser_busy.
  EXPECT_EQ(settled(s).state, NaverSessionState::logged_out);

  std::promise<void> release;
  std::atomic<bool> holding{false};
  // Occupies the browser from another thread: the callback sets holding and then blocks on the
  // shared future until the test releases it.
  auto work = std::async(std::launch::async, [&, opened = release.get_future().share()] {
    s.browser()->run([&holding, opened](browser::Browser&) {
      holding = true;
      opened.wait();
    });
  });
  // Disconnect may only be tried once the callback is really running; earlier, the browser could
  // still be free and the profile would be removed.
  ASSERT_TRUE(settles([&] { return holding.load(); }));
  e = engine_error([&] { s.disconnect(db); });
  EXPECT_EQ(e.code, "publish.browser_busy");
  EXPECT_EQ(e.status_code, 409);
  EXPECT_TRUE(std::filesystem::exists(profile()));
  EXPECT_EQ(db::repo::settings::get_value(db, kBlogIdKey), "owner_blog1");

  release.set_value();
  // Waits until run() has returned, so the browser is free when disconnect is called again.
  work.get();
  s.disconnect(db);
  EXPECT_FALSE(std::filesystem::exists(profile()));
  EXPECT_FALSE(s.browser_made());
  EXPECT_EQ(db::repo::settings::get_value(db, kBlogIdKey), "");
}

}  // namespace
}  // namespace vl::publish
