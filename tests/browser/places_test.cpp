// Place search and collection against the fixture's place pages: a single-page result list that
// renders after its search API answers, and place pages carrying their state object.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "browser_env.hpp"
#include "core/config.hpp"
#include "crawl/collect.hpp"
#include "crawl/search.hpp"
#include "publish/browser_session.hpp"
#include "publish/selector_pack.hpp"
#include "publish/session_service.hpp"
#include "support/api_server.hpp"
#include "support/temp_dir.hpp"
#include "support/paths.hpp"

namespace vl::crawl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::site;
using test::TestPage;

fs::path place_pack_dir() {
  return test::fixtures_dir() / "site" / "place" / "pack";
}

// Parses the fixture's own pack. PlaceRoute points selectors_dir at the same folder, so direct
// calls and the route work from the same selectors.
publish::SelectorPack fixture_place_pack() {
  const auto path = place_pack_dir() / "naver_place.v1.json";
  return publish::parse(publish::read_file_bytes(path), path);
}

// The order matters: the first origin serves the place pages and the second the map, matching
// place_origin and map_origin in PlaceRoute.
PlaceOrigins fixture_origins() {
  return {site().origin("main"), site().origin("cross")};
}

// Short waits: the fixture pages answer within a second or not at all.
Timings quick_timings() {
  Timings t;
  t.navigation = 10000ms;
  // This is spent per result page, so a search that tries both pages takes at least twice as long;
  // SlowSearchApiIsSlowNotNothing relies on that.
  t.search_budget = 2000ms;
  t.settle = 500ms;
  t.hydration = 5000ms;
  t.optional = 5000ms;
  return t;
}

// Compares whole paths, so search.html does not count search_more.html. The count runs from the
// site's last reset.
int requests_of(std::string_view path) {
  const auto paths = site().requested();
  return static_cast<int>(std::count(paths.begin(), paths.end(), std::string(path)));
}

class PlacePages : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }
  void TearDown() override { site().reset(); }
  TestPage page;
  publish::SelectorPack pack = fixture_place_pack();
};

TEST_F(PlacePages, SearchOutcomesOfTheResultList) {
  enum class Want { found, empty, slow, blocked };
  struct Case {
    const char* query;
    Want want;
    // Tells the outcomes apart by effort as well: a found or blocked search ends on its first
    // page, while an empty or unanswered one goes on to a second before it is reported.
    int search_pages;  // result pages opened
  };
  const Case cases[] = {
      {"스시하루", Want::found, 1},
      {"없음 가게", Want::empty, 2},
      {"보안 가게", Want::blocked, 1},
      {"차단 가게", Want::blocked, 1},
      // A cut connection is no answer: never "nothing found".
      {"끊김 가게", Want::slow, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // Restarts the request counts for each query; without it the pages opened by earlier cases
    // would be added to this one.
    site().reset();
    PageReader reader(*page, pack, quick_timings());
    Want got = Want::found;
    try {
      // An empty list is the only form "nothing found" may take. Every other failure to get an
      // answer must arrive as a SearchError.
      got = search(reader, pack, fixture_origins(), c.query, quick_timings()).empty() ? Want::empty
                                                                                      : Want::found;
    } catch (const SearchError& e) {
      // Any kind other than blocked is counted as slow, which is how the cut connection is
      // expected to end.
      got = e.kind == SearchFailure::blocked ? Want::blocked : Want::slow;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(requests_of("/place/search.html") + requests_of("/place/search_more.html"),
              c.search_pages);
  }
}

TEST_F(PlacePages, SlowSearchApiIsSlowNotNothing) {
  PageReader reader(*page, pack, quick_timings());
  const auto started = std::chrono::steady_clock::now();
  try {
    search(reader, pack, fixture_origins(), "느림 가게", quick_timings());
    ADD_FAILURE() << "no SearchError";
  } catch (const SearchError& e) {
    EXPECT_EQ(e.kind, SearchFailure::slow);
  }
  // Two result pages at a search_budget of 2000 ms each make 4000 ms. Finishing sooner would mean
  // that one page was given up early.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4000ms);
  EXPECT_EQ(requests_of("/place/search_more.html"), 1);
}

TEST_F(PlacePages, ARedirectedSearchRequestIsOneAnswer) {
  PageReader reader(*page, pack, quick_timings());
  // Listening starts before the navigation, because the page may send its request while it is
  // still loading.
  reader.listen(site().origin("main"), "/place/graphql");
  reader.goto_url(site().url("/place/redirect_search.html"));
  ApiState api;
  for (int i = 0; i < 40; ++i) {
    api = reader.api_state();
    // Both conditions are needed: nothing is pending before the request is sent, and an answer may
    // be counted while another request is still open. The loop gives up after 40 x 100 ms, about
    // four seconds.
    if (api.answered > 0 && api.pending == 0) break;
    reader.pause(100ms);
  }
  // The request passes through two addresses but must count once, with no leftover hop shown as
  // pending. The last expectation proves that the redirect really took place.
  EXPECT_EQ(api.answered, 1);
  EXPECT_EQ(api.pending, 0);
  EXPECT_FALSE(api.blocked);
  EXPECT_EQ(reader.answers().size(), 1u);
  EXPECT_EQ(requests_of("/redirect"), 1);
}

TEST_F(PlacePages, CollectsTheSecondTemplateWithItsLateReviews) {
  PageReader reader(*page, pack, quick_timings());
  const auto s =
      collect(reader, pack, fixture_origins(), "fld_1", "강남 초밥", "1234567", quick_timings());
  EXPECT_EQ(s.source_url, site().origin("main") + "/place/1234567/home_b.html");
  // The home page's template decides which review page is opened: home_b leads to review_b, and
  // review_a must not be tried as well.
  EXPECT_EQ(requests_of("/place/1234567/review_b.html"), 1);
  EXPECT_EQ(requests_of("/place/1234567/review_a.html"), 0);
  EXPECT_EQ(s.place_name, "스시하루 강남점");
  EXPECT_EQ(s.phone, "0507-1234-5678");
  EXPECT_EQ(s.rating, 4.42);
  EXPECT_EQ(s.review_count, 1234);
  EXPECT_EQ(s.latitude, 37.4979);
  EXPECT_EQ(s.longitude, 127.0276);
  std::vector<std::string> menus;
  for (const auto& m : s.menus) menus.push_back(m.name + " " + m.price);
  EXPECT_EQ(menus, (std::vector<std::string>{"모둠초밥 25,000원", "연어덮밥 38,000원"}));
  ASSERT_EQ(s.business_hours.size(), 1u);
  EXPECT_EQ(s.business_hours[0].hours, "11:00 - 22:00");
  EXPECT_EQ(s.description, "우리 가게 소개");
  EXPECT_EQ(s.review_keywords, (std::vector<std::string>{"맛있어요", "초밥"}));
  EXPECT_EQ(s.filled_fields, 6);
}

TEST_F(PlacePages, StateVariantsOfThePlacePage) {
  struct Case {
    const char* file;
    const char* name;
    std::size_t menus;
  };
  // The last three variants must give an empty name and no menus without throwing, since nothing
  // here catches an exception.
  const Case cases[] = {
      {"home_b.html", "스시하루 강남점", 2},
      {"home_old.html", "옛집", 3},
      {"home_none.html", "", 0},
      {"home_text.html", "", 0},
      {"home_a.html", "", 0},
  };
  const auto mapping = pack.mapping_group("state");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case gets a new reader on the same page, so the state read belongs to the address just
    // opened.
    PageReader reader(*page, pack, quick_timings());
    reader.goto_url(site().url(std::string("/place/1234567/") + c.file));
    const auto f = read(reader.state(), "1234567", mapping);
    EXPECT_EQ(f.name, c.name);
    EXPECT_EQ(f.menus.size(), c.menus);
  }
}

TEST_F(PlacePages, NavigationFailuresAreABadGatewayOrATimeOutNotAnEngineFault) {
  struct Case {
    std::string url;
    const char* code;
    int status;
  };
  // The .invalid domain is reserved and never resolves, so that page fails outright and gives 502.
  // The second page exists but answers after 3000 ms, past the 500 ms navigation limit set below,
  // and gives 504.
  const Case cases[] = {
      {"http://nowhere.invalid/", "places.page_failed", 502},
      {site().url("/place/search.html?delay=3000"), "places.page_timeout", 504},
  };
  Timings t = quick_timings();
  t.navigation = 500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PageReader reader(*page, pack, t);
    try {
      reader.goto_url(c.url);
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.status_code, c.status);
    }
  }
}

// The route over the engine's browser owner, as the shell calls it.
class PlaceRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    site().reset();
    // Starts from a copy of the settings in force and replaces only the folders and origins, which
    // keeps `saved` intact for TearDown.
    Settings s = saved;
    s.data_dir = data.path() / "data";
    s.selectors_dir = place_pack_dir();
    s.place_origin = site().origin("main");
    s.map_origin = site().origin("cross");
    install_settings(s);
    // The server starts after the settings are installed, so it never runs with the process's own
    // data folder or origins.
    server.start();
  }
  void TearDown() override {
    // Settings belong to the whole process, so leaving these in place would send later tests to
    // this fixture's folders and origins.
    install_settings(saved);
    site().reset();
  }
  // The engine's one browser, as the session service hands it to the route.
  static publish::SessionService& session() {
    // Both objects are static, so the tests share one session and pages left open by one are still
    // there for the next. The folder is declared first because statics are destroyed in reverse
    // order, and it must outlive the service that uses it.
    static test::TempDir dir{"vl-place-session"};
    static publish::SessionService s([] {
      auto o = test::ApiServer::session_options(dir / "profile");
      o.browser_options = [](const fs::path& profile) {
        publish::BrowserSessionOptions b;
        b.profile_dir = profile;
        b.launch = test::private_launch_options(profile);
        // The folder is created when the path is asked for, so the caller always gets one that
        // exists.
        b.browsers_path = [p = dir / "browsers"] {
          fs::create_directories(p);
          return p;
        };
        return b;
      };
      return o;
    }());
    return s;
  }
  json search(const std::string& query, int expect_status) {
    auto r =
        server.client().Post("/places/search", json{{"query", query}}.dump(), "application/json");
    EXPECT_TRUE(r);
    // Without a response there is nothing to dereference. The failure is already recorded, and a
    // null value is returned in place of a body.
    if (!r) return json();
    EXPECT_EQ(r->status, expect_status) << r->body;
    return json::parse(r->body);
  }
  Settings saved = process_settings();
  test::TempDir data{"vl-place-data"};
  test::ApiServer server{{test::ApiServer::kToken, false, false, false},
                         test::ApiServer::hermetic(),
                         {},
                         {},
                         nullptr,
                         {},
                         &session()};
};

TEST_F(PlaceRoute, EmptyQueryIsRefused) {
  const auto body = search(" \t  ", 422);
  EXPECT_EQ(body["code"], "places.empty_query");
  EXPECT_EQ(body["message"], "무엇을 찾을지 넣어주세요.");
  // A query of blanks and tabs is refused before any page is opened, so the site must have seen no
  // request at all.
  EXPECT_TRUE(site().requested().empty());
}

TEST_F(PlaceRoute, FoundGivesFiveCandidatesWithAddressesFromTheAnswerAlone) {
  // The extra spaces around and between the words are deliberate; the query must still find the
  // same places.
  const auto body = search("  스시하루   강남 ", 200);
  EXPECT_EQ(body["total"], 5);
  ASSERT_EQ(body["items"].size(), 5u);
  EXPECT_EQ(body["items"][0], (json{{"placeId", "1001"},
                                    {"name", "스시하루 강남점"},
                                    {"hint", "초밥,롤 · 서울 강남구 테헤란로 1 역삼동"},
                                    {"keyword", "강남 스시하루"}}));
  std::vector<std::string> ids;
  for (const auto& item : body["items"]) ids.push_back(item["placeId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "1002", "1003", "1004", "1005"}));
  EXPECT_EQ(body["items"][3]["hint"], "일식당 · 서울 영등포구 문래로 4 문래동6가");
  // The keyword joins the neighbourhood and the name. The hint says 문래동6가, but the trailing 6가 is
  // left out of the keyword.
  EXPECT_EQ(body["items"][3]["keyword"], "문래동 하루초밥");
  // Addresses came from the answer already received: one search request, nothing more.
  EXPECT_EQ(requests_of("/place/graphql"), 1);
  EXPECT_EQ(requests_of("/place/search_more.html"), 0);
}

TEST_F(PlaceRoute, BlockedStopsAtOnceAndLeavesATrace) {
  const auto body = search("차단 가게", 409);
  EXPECT_EQ(body["code"], "places.blocked");
  EXPECT_EQ(body["message"],
            "네이버가 보안 확인을 요청했습니다. 앞으로 띄운 크롬 창에서 확인을 마치신 뒤 다시 "
            "[장소 찾기] 를 눌러 주세요.");
  EXPECT_EQ(requests_of("/place/search_more.html"), 0);
  int png = 0, html = 0;
  const auto dir = data.path() / "data" / "publish-artifacts" / "place-search";
  // Stops the test here when the folder is missing, because iterating over it would throw.
  ASSERT_TRUE(fs::is_directory(dir));
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (!name.starts_with("blocked-")) continue;
    // Each comparison adds 0 or 1, so the totals below require exactly one screenshot and one
    // saved document for the block.
    png += e.path().extension() == ".png";
    html += e.path().extension() == ".html";
  }
  EXPECT_EQ(png, 1);
  EXPECT_EQ(html, 1);
  // The page stays open for the owner to pass the check.
  const auto urls = session().browser()->run([](browser::Browser& b) {
    // Only the addresses leave the callback, as plain strings; the Page objects stay inside it.
    std::vector<std::string> out;
    for (auto& p : b.pages()) out.push_back(p.url());
    return out;
  });
  // The shared browser may hold other pages too, so it is enough that one of them is still on the
  // search page.
  EXPECT_TRUE(std::any_of(urls.begin(), urls.end(), [](const std::string& u) {
    return u.find("/place/search.html") != std::string::npos;
  }));
}

}  // namespace
}  // namespace vl::crawl
