/*
 * Checks how rows of a place search become candidates, each with an id, a name, a short hint and a
 * suggested keyword. The leaves of a row yield the hint, and the hint in turn helps to choose the
 * area that goes in front of the name in the keyword. Addresses from kept search answers can fill
 * in a hint later, and then the keyword is worked out again. All of it runs on literal data,
 * without a browser.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crawl/candidates.hpp"

namespace vl::crawl {
namespace {

TEST(SuggestKeyword, AreaComesFromTheBranchThenTheHintThenTheQuery) {
  struct Case {
    const char* name;
    const char* hint;
    const char* query;
    const char* want;
  };
  // The branch word wins over the hint, and the hint over the query: 문래동 from the hint beats 당산 in
  // the query. A branch such as 본점, 직영점 or 3호점 names no area, so it is dropped and the next source
  // is asked. An area already in the name is not repeated, and a name that is only 본점 stays whole.
  const Case cases[] = {
      {"닭장맥주 당산역점", "", "아무 말", "당산역 닭장맥주"},
      {"닭장맥주   당산역점", "호프 · 서울 영등포구 문래동6가", "당산 닭장", "당산역 닭장맥주"},
      {"닭장닭요리", "서울 영등포구 문래동6가", "당산 닭장", "문래동 닭장닭요리"},
      {"스시하루 강남점", "", "", "강남 스시하루"},
      // Without white space there is no reliable cut between brand and branch.
      {"스시하루강남점", "", "스시하루", "스시하루강남점"},
      {"스시하루강남점", "", "역삼 초밥", "역삼 스시하루강남점"},
      {"스시하루 본점", "", "스시하루", "스시하루"},
      {"치킨집 3호점", "", "치킨집", "치킨집"},
      {"치킨집 3호점", "", "당산 치킨집", "당산 치킨집"},
      {"카페 소요 직영점", "", "카페", "카페 소요"},
      {"카페 소요", "합정역 도보 3분", "", "합정역 카페 소요"},
      {"문래동 고기집", "서울 영등포구 문래동3가", "고기", "문래동 고기집"},
      {"본점", "", "", "본점"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " | " + c.hint + " | " + c.query);
    EXPECT_EQ(suggest_keyword(c.name, c.hint, c.query), c.want);
  }
}

TEST(PlaceHint, KeepsTheTypeAndAddressesAndDropsCountsAndNoise) {
  struct Case {
    std::vector<std::string> leaves;
    const char* want;
  };
  // The first leaf is the name and stays out of the hint. A type counts only directly after it:
  // 일식당 is kept there but dropped behind a rating and a review count. Of two addresses the first
  // is kept.
  const Case cases[] = {
      {{"스시하루", "초밥,롤", "리뷰 734", "4.5", "광고", "서울 강남구 역삼동"},
       "초밥,롤 · 서울 강남구 역삼동"},
      {{"스시하루", "아주아주긴업종이름입니다열세자", "서울 마포구 합정동"}, "서울 마포구 합정동"},
      {{"스시하루", "4.5", "맛있어요 또 올게요"}, ""},
      {{"스시하루", "별점 4.42", "리뷰999+", "일식당"}, ""},
      {{"스시하루", "일식당", "서울 강남구 역삼동", "경기 성남시 분당구 정자동"},
       "일식당 · 서울 강남구 역삼동"},
      {{"스시하루", "광고", "영업 중", "문래동6가"}, "문래동6가"},
      {{"스시하루"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leaves.size() > 1 ? c.leaves[1] : "(name only)");
    EXPECT_EQ(hint_of(c.leaves, {"광고", "예약"}), c.want);
  }
}

TEST(PlaceRows, EachPlaceOnceAtMostFiveWithValidIdsOnly) {
  // Id 12 is too short, 1002 has no leaves to take a name from, and the repeated 1001 keeps its
  // first row. Six places remain, so the limit of five cuts off 1007.
  std::vector<Row> rows = {
      {"1001", {"가게 하나", "카페"}}, {"1001", {"가게 하나 다시", "카페"}},
      {"12", {"짧은 아이디"}},         {"1002", {}},
      {"1003", {"가게 셋"}},           {"1004", {"가게 넷"}},
      {"1005", {"가게 다섯"}},         {"1006", {"가게 여섯"}},
      {"1007", {"가게 일곱"}},
  };
  const auto got = rows_to_candidates(rows, {}, "가게");
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (Candidate{"1001", "가게 하나", "카페", "가게 하나"}));
  std::vector<std::string> ids;
  for (const auto& c : got) ids.push_back(c.place_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "1003", "1004", "1005", "1006"}));
}

TEST(PlaceAddresses, FilledFromTheKeptSearchAnswersOnlyWhereTheHintHasNone) {
  const nlohmann::json answer = nlohmann::json::parse(R"({"data": {"places": {"items": [
      {"id": "1001", "roadAddress": " 서울 영등포구 문래로 1 ", "commonAddress": "문래동6가"},
      {"id": 1002, "roadAddress": "서울 강남구 테헤란로 2", "commonAddress": null},
      {"id": "1003", "roadAddress": "", "commonAddress": ""},
      {"id": "1001", "roadAddress": "다른 주소"}]}}})");
  std::vector<Candidate> in = {
      {"1001", "닭장닭요리", "닭요리", "당산 닭장닭요리"},
      {"1002", "스시하루", "일식당 · 서울 마포구 합정동", "합정동 스시하루"},
      {"1003", "카페 소요", "카페", "당산 카페 소요"},
  };
  // Place 1001 takes its first entry in the answer, trimmed, with both address fields joined in
  // the order given. The new hint names 문래동, so the keyword moves there from 당산. Place 1002
  // already has an address in its hint and 1003 finds only empty ones, so both stay unchanged.
  const auto got = with_addresses(in, {answer}, {"roadAddress", "commonAddress"}, "당산 닭장");
  EXPECT_EQ(got[0].hint, "닭요리 · 서울 영등포구 문래로 1 문래동6가");
  EXPECT_EQ(got[0].keyword, "문래동 닭장닭요리");
  EXPECT_EQ(got[1], in[1]);
  EXPECT_EQ(got[2], in[2]);
  // Without field names or without answers there is nothing to fill in, and the list comes back as
  // it was.
  EXPECT_EQ(with_addresses(in, {answer}, {}, "당산"), in);
  EXPECT_EQ(with_addresses(in, {}, {"roadAddress"}, "당산"), in);
}

}  // namespace
}  // namespace vl::crawl
