/*
 * Runs the place search against scripted pages and simulated time, to pin down when it may say
 * that nothing was found. The search opens its addresses in turn, and each page ends as found,
 * empty, slow or blocked, depending on result links, the state of the API and any blocking text.
 * Found or blocked ends the search at once, while empty and slow lead on to the next address.
 * Further tests cover the quiet time before "empty", the building of candidates and the rules for
 * what counts as an API answer.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crawl/search.hpp"
#include "fake_reader.hpp"
#include "place_pack.hpp"

namespace vl::crawl {
namespace {

using nlohmann::json;

// These must equal the addresses built from the shipped pack for 초밥, in that order. The fake
// reader serves a blank page for an address it does not know.
constexpr const char* kFirst = "https://place.test/place/list?query=%EC%B4%88%EB%B0%A5";
constexpr const char* kSecond = "https://map.test/p/search/%EC%B4%88%EB%B0%A5";

// The answer completes at 6000 ms and the links render at 6500 ms. Row 1001 shows no address and
// depends on the answer's item with the same id, while row 1002 carries its own.
test::FakePlacePage found_page() {
  test::FakePlacePage p;
  p.links_at = 6500;
  p.answer_at = 6000;
  p.rows = json::parse(R"([
    {"href": "/restaurant/1001/home", "leaves": ["스시하루", "일식당", "리뷰 12"]},
    {"href": "/restaurant/1002/home", "leaves": ["초밥집", "초밥,롤", "서울 강남구 역삼동"]}])");
  p.answer_body =
      json::parse(R"({"items": [{"id": "1001", "roadAddress": "서울 마포구 합정로 1"}]})");
  return p;
}

// "Empty" is a claim that needs proof from both pages. If either one was dropped, late or refused
// with an error, the outcome is slow, even when the other answered with nothing.
TEST(PlaceSearchLoop, OutcomeOfEachPageAndWhatTheOwnerIsTold) {
  enum class Want { found, empty, slow, blocked };
  struct Case {
    const char* name;
    test::FakePlacePage first;
    test::FakePlacePage second;
    Want want;
    int urls_visited;
  };
  test::FakePlacePage answered_empty;
  answered_empty.answer_at = 3000;
  test::FakePlacePage silent;
  test::FakePlacePage dropped;  // the API connection is cut: no answer ever completes
  dropped.failed_at = 2000;
  test::FakePlacePage refused;
  refused.answer_at = 500;
  refused.answer_status = 405;
  test::FakePlacePage captcha;
  captcha.blocked_text = true;
  test::FakePlacePage late;  // answers after the page's budget
  late.answer_at = 16000;
  test::FakePlacePage overloaded;  // an error answer, then quiet
  overloaded.answer_at = 500;
  overloaded.answer_status = 429;
  // The blocked rows put a page with results second, so a single visited address proves that the
  // search did not go on after the refusal.
  const Case cases[] = {
      {"found on the first page", found_page(), silent, Want::found, 1},
      {"answer then quiet on both", answered_empty, answered_empty, Want::empty, 2},
      {"never answers", silent, silent, Want::slow, 2},
      {"dropped connection is not nothing found", dropped, dropped, Want::slow, 2},
      {"dropped, then nothing on the next", dropped, answered_empty, Want::slow, 2},
      {"slow first, found on the next", silent, found_page(), Want::found, 2},
      {"answer after the budget", late, answered_empty, Want::slow, 2},
      {"an error answer is not nothing found", overloaded, overloaded, Want::slow, 2},
      {"405 stops at once", refused, found_page(), Want::blocked, 1},
      {"captcha text", captcha, found_page(), Want::blocked, 1},
  };
  const auto pack = test::shipped_place_pack();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each row starts the simulated clock and the visit list afresh.
    test::FakePlaceReader reader;
    reader.pages[kFirst] = c.first;
    reader.pages[kSecond] = c.second;
    Want got = Want::found;
    try {
      got =
          search(reader, pack, test::test_origins(), "  초밥 ").empty() ? Want::empty : Want::found;
    } catch (const SearchError& e) {
      // Every failure kind other than blocked is counted as slow here.
      got = e.kind == SearchFailure::blocked ? Want::blocked : Want::slow;
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(reader.visited.size(), static_cast<std::size_t>(c.urls_visited));
    // Listening starts again before every page, on the pack's pattern.
    EXPECT_EQ(reader.listened.size(), reader.visited.size());
  }
}

// The answer completes at 3000 ms and the verdict may not come before 4500 ms, which leaves 1500
// ms for links to render after it. The upper bound allows the verdict to be at most 250 ms late.
TEST(PlaceSearchLoop, EmptyIsSaidOnlyAfterTheQuietAfterTheAnswer) {
  const auto pack = test::shipped_place_pack();
  test::FakePlaceReader reader;
  test::FakePlacePage p;
  p.answer_at = 3000;
  reader.pages[kFirst] = p;
  // wait_outcome judges the page that is already open, so the page has to be opened first; this
  // also sets the zero point for elapsed().
  reader.goto_url(kFirst);
  EXPECT_EQ(wait_outcome(reader, pack, Timings{}), SearchOutcome::empty);
  EXPECT_GE(reader.elapsed(), std::chrono::milliseconds(4500));
  EXPECT_LT(reader.elapsed(), std::chrono::milliseconds(4500 + 250 + 1));
}

TEST(PlaceSearchLoop, FoundRowsBecomeCandidatesWithAddressesFromTheAnswers) {
  const auto pack = test::shipped_place_pack();
  test::FakePlaceReader reader;
  reader.pages[kFirst] = found_page();
  const auto got = search(reader, pack, test::test_origins(), "초밥");
  ASSERT_EQ(got.size(), 2u);
  // The address 서울 마포구 합정로 1 was joined in from the API answer by id 1001. The review count among
  // the leaves is not carried over.
  EXPECT_EQ(got[0],
            (Candidate{"1001", "스시하루", "일식당 · 서울 마포구 합정로 1", "초밥 스시하루"}));
  // Here the address comes from the row itself, and its 역삼동 leads the last field, where the first
  // candidate has the query.
  EXPECT_EQ(got[1], (Candidate{"1002", "초밥집", "초밥,롤 · 서울 강남구 역삼동", "역삼동 초밥집"}));
  EXPECT_EQ(reader.listened, (std::vector<std::string>{"/graphql"}));
}

// The host has to match exactly: the origin as a prefix of a longer host, or as user info before
// an @, does not count, and neither does the map origin. The pattern may sit deeper in the path,
// as in /api/graphql.
TEST(PlaceSearchApi, OnlyASuccessfulAnswerFromThePlaceOriginCounts) {
  const std::string origin = test::test_origins().place;
  struct Where {
    const char* url;
    bool api;
  };
  const Where where[] = {
      {"https://place.test/graphql?query=x", true},
      {"https://place.test/api/graphql", true},
      {"https://ads.example/graphql", false},
      {"https://place.test.ads.example/graphql", false},
      {"https://place.test@ads.example/graphql", false},
      {"https://map.test/graphql", false},
      {"https://place.test/list", false},
  };
  for (const auto& w : where) {
    SCOPED_TRACE(w.url);
    EXPECT_EQ(is_search_api(w.url, origin, "/graphql"), w.api);
  }
  using State = browser::RequestRecord::State;
  struct Answer {
    State state;
    int status;
    bool answer;
  };
  // Only a finished request with a 2xx status is an answer. A pending one does not count even when
  // its status is already 200, and redirects and error statuses are no proof that nothing was
  // found.
  const Answer answers[] = {
      {State::finished, 200, true},  {State::finished, 204, true},  {State::finished, 429, false},
      {State::finished, 500, false}, {State::finished, 503, false}, {State::finished, 405, false},
      {State::finished, 302, false}, {State::finished, 0, false},   {State::failed, 0, false},
      {State::pending, 200, false},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.status);
    browser::RequestRecord r;
    r.url = origin + "/graphql";
    r.state = a.state;
    r.status = a.status;
    EXPECT_EQ(is_search_answer(r), a.answer);
  }
}

// A query of blanks alone is empty after trimming, and the search returns before it opens any
// page.
TEST(PlaceSearchLoop, AnEmptyQuerySearchesNothing) {
  test::FakePlaceReader reader;
  EXPECT_TRUE(search(reader, test::shipped_place_pack(), test::test_origins(), " \t ").empty());
  EXPECT_TRUE(reader.visited.empty());
}

}  // namespace
}  // namespace vl::crawl
