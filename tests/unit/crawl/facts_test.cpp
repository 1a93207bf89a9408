/*
 * Checks how facts about one place are read out of a page's JSON state, and how that raw text
 * becomes ratings, counts, prices and keywords. The state tests pass a JSON fixture, a place id
 * and the key mapping of the shipped pack to read(), then compare the resulting fields. Several of
 * them change a fresh copy of the fixture first, so no test sees another's edits. The number and
 * keyword helpers are called directly with small tables. The last test covers the rule that
 * decides whether enough was found to write about, and the error raised when it was not.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crawl/facts.hpp"
#include "place_pack.hpp"
#include "support/engine_error.hpp"

namespace vl::crawl {
namespace {

using nlohmann::json;

// A normalised cache as the place page carries it, for place 1234567 unless told otherwise.
json place_state() {
  // Two placeDetail entries compete here, and the neighbour's (7654321) has spaces before its
  // brace while the wanted one has them after its colons, so an entry has to be recognised by the
  // id inside its key and not by one fixed spelling. The wanted menu list mixes good references
  // with a nameless item, a reference to a node that does not exist and a plain string. Prices
  // come both as an object with a text and as a bare string.
  return json::parse(R"J({
    "PlaceDetailBase:1234567": {
      "name": " 스시하루 ", "category": "초밥,롤", "roadAddress": "서울 강남구 테헤란로 1",
      "phone": null, "virtualPhone": "0507-1234-5678", "road": "역삼역 3번 출구",
      "visitorReviewsScore": "별점 4.42", "visitorReviewsTotal": "리뷰 1,234",
      "coordinate": {"x": "127.0276", "y": 37.4979}
    },
    "Menu:a": {"name": "모둠초밥", "price": {"text": "25,000원"}},
    "Menu:b": {"name": "", "price": "1000"},
    "Menu:c": {"name": "연어덮밥", "price": "38000"},
    "Menu:d": {"name": "오마카세", "price": "시가"},
    "Menu:other": {"name": "옆집 메뉴", "price": "9000"},
    "ROOT_QUERY": {
      "placeDetail( {\"input\":{\"id\":\"7654321\"}})": {
        "menus": [{"__ref": "Menu:other"}],
        "description": "옆집 소개",
        "newBusinessHours": [{"businessHours": [
          {"day": "월", "businessHours": {"start": "09:00", "end": "18:00"}}]}]
      },
      "placeDetail({\"input\": {\"id\": \"1234567\"}})": {
    "menus": [{"__ref": "Menu:a"}, {"__ref": "Menu:b"}, {"__ref": "Menu:c"},
                  {"__ref": "Menu:d"}, {"__ref": "Menu:missing"}, "junk"],
        "description": "  우리 가게 소개  ",
        "newBusinessHours": [{"businessHours": [
          {"day": "화", "businessHours": {"start": "11:00", "end": "22:00"}},
          {"day": "화", "businessHours": {"start": "12:00", "end": "23:00"}},
          {"day": "수", "businessHours": {"start": "11:00", "end": ""}},
          {"day": "목", "businessHours": {"start": " 11:30 ", "end": "21:00"}}]}]
      }
}
})J");
}

// Reads the shipped pack from disk on each call, so a changed key list in its "state" group shows
// up in these expectations.
StateMapping mapping() {
  return test::shipped_place_pack().mapping_group("state");
}

// Each fact has its own key list and clean-up: the blanks around the name are trimmed, and the
// score and review total lose their Korean labels.
TEST(PlaceState, ReadsThePlaceNodeThroughTheKeyLists) {
  const auto f = read(place_state(), "1234567", mapping());
  EXPECT_EQ(f.name, "스시하루");
  EXPECT_EQ(f.category, "초밥,롤");
  EXPECT_EQ(f.address, "서울 강남구 테헤란로 1");
  EXPECT_EQ(f.phone, "0507-1234-5678");  // a null phone falls through to the next key
  EXPECT_EQ(f.directions, "역삼역 3번 출구");
  EXPECT_EQ(f.rating, 4.42);
  EXPECT_EQ(f.review_count, 1234);
  // Latitude is y and longitude is x. The fixture gives y as a number and x as a string, so both
  // forms have to be accepted.
  EXPECT_EQ(f.latitude, 37.4979);
  EXPECT_EQ(f.longitude, 127.0276);
}

// The neighbour's menu, hours and description must not leak in, even though its entry sits in the
// same ROOT_QUERY.
TEST(PlaceState, MenusHoursAndDescriptionComeOnlyFromTheEntryOfThisPlace) {
  const auto f = read(place_state(), "1234567", mapping());
  std::vector<std::pair<std::string, std::string>> menus;
  for (const auto& m : f.menus) menus.emplace_back(m.name, m.price);
  // Of six list elements three survive, in list order: the nameless item, the dangling reference
  // and "junk" are skipped. "38000" gains its comma and unit, while a price without digits stays
  // as it is.
  EXPECT_EQ(menus, (std::vector<std::pair<std::string, std::string>>{
                       {"모둠초밥", "25,000원"}, {"연어덮밥", "38,000원"}, {"오마카세", "시가"}}));
  std::vector<std::pair<std::string, std::string>> hours;
  for (const auto& h : f.business_hours) hours.emplace_back(h.day, h.hours);
  // The first row for a day wins, so 화 keeps 11:00 - 22:00 and its second row is dropped. 수 has no
  // closing time and is left out, and the blanks around 11:30 are trimmed.
  EXPECT_EQ(hours, (std::vector<std::pair<std::string, std::string>>{{"화", "11:00 - 22:00"},
                                                                     {"목", "11:30 - 21:00"}}));
  EXPECT_EQ(f.description, "우리 가게 소개");
}

// The neighbour's entry stays in the state, so empty results prove that there is no fallback to
// another place. The name survives because it comes from the PlaceDetailBase node, not from
// ROOT_QUERY.
TEST(PlaceState, WithoutAnEntryNamingThePlaceNoMenusHoursOrDescriptionComeIn) {
  json state = place_state();
  // The key must equal the decoded fixture key byte for byte. Erasing an unknown key does nothing,
  // and the menus would then still be found.
  state["ROOT_QUERY"].erase("placeDetail({\"input\": {\"id\": \"1234567\"}})");
  const auto f = read(state, "1234567", mapping());
  EXPECT_EQ(f.name, "스시하루");
  EXPECT_TRUE(f.menus.empty());
  EXPECT_TRUE(f.business_hours.empty());
  EXPECT_EQ(f.description, "");
}

// With no ROOT_QUERY at all, menus are taken from nodes keyed by place id, underscore and number.
// 12345678 begins with the wanted id, so the match has to include the underscore. A null price
// keeps the item with an empty price, and a numeric 1000 is formatted like text.
TEST(PlaceState, OlderMenuNodesInTheirNumberedOrderAndOfThisPlaceOnly) {
  const json state = json::parse(R"({
    "PlaceDetailBase:1234567": {"name": "스시하루"},
    "Menu:1234567_2": {"name": "셋째", "price": "3000"},
    "Menu:1234567_0": {"name": "첫째", "price": 1000},
    "Menu:1234567_1": {"name": "둘째", "price": null},
    "Menu:12345678_0": {"name": "다른 가게", "price": "1"},
    "Menu:7654321_0": {"name": "옆집", "price": "1"}
  })");
  const auto f = read(state, "1234567", mapping());
  std::vector<std::pair<std::string, std::string>> menus;
  for (const auto& m : f.menus) menus.emplace_back(m.name, m.price);
  EXPECT_EQ(menus, (std::vector<std::pair<std::string, std::string>>{
                       {"첫째", "1,000원"}, {"둘째", ""}, {"셋째", "3,000원"}}));
}

TEST(PlaceState, MissingOrForeignStatesGiveEmptyFacts) {
  // In turn: nothing in the state, two roots that are not objects, a place node that is text
  // instead of an object, and a node that belongs to another place. None may throw.
  const json cases[] = {json::object(), json::array(), json(3),
                        json::parse(R"({"PlaceDetailBase:1234567": "text"})"),
                        json::parse(R"({"PlaceDetailBase:7654321": {"name": "옆집"}})")};
  for (const auto& state : cases) {
    SCOPED_TRACE(state.dump());
    const auto f = read(state, "1234567", mapping());
    EXPECT_TRUE(f.name.empty());
    EXPECT_TRUE(f.menus.empty());
  }
  // An id that is not an id never becomes a state key.
  EXPECT_TRUE(read(place_state(), "1234567\"", mapping()).name.empty());
}

// Numeric strings count as numbers, even with a trailing blank as in "37.5 ". A latitude of 91 is
// a number but lies outside the valid range of -90 to 90.
TEST(PlaceState, CoordinatesThatAreNotNumbersStayEmpty) {
  const std::pair<json, bool> cases[] = {
      {json::parse(R"({"x": "abc", "y": "37.5"})"), false},
      {json::parse(R"({"x": "127.0", "y": null})"), false},
      {json::parse(R"({"x": 127.0, "y": 91})"), false},
      {json::parse(R"({"x": "127.0", "y": "37.5 "})"), true},
  };
  for (const auto& [coord, both] : cases) {
    SCOPED_TRACE(coord.dump());
    json state = place_state();
    state["PlaceDetailBase:1234567"]["coordinate"] = coord;
    const auto f = read(state, "1234567", mapping());
    // A row marked false asks that at least one of the two is missing; true needs both.
    EXPECT_EQ(f.latitude.has_value() && f.longitude.has_value(), both);
  }
}

// A rating of 5 is accepted and 7.5 is not, so a number off the five-point scale gives no rating
// instead of a clamped one. Text without a number gives no rating either, whereas a count falls
// back to 0.
TEST(PlaceNumbers, RatingsCountsAndPrices) {
  const std::pair<const char*, std::optional<double>> ratings[] = {{"별점 4.42", 4.42},
                                                                   {"7.5", std::nullopt},
                                                                   {"5", 5.0},
                                                                   {"", std::nullopt},
                                                                   {"평점 없음", std::nullopt}};
  for (const auto& [t, want] : ratings) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parse_rating(t), want);
  }
  const std::pair<const char*, std::int64_t> counts[] = {
      {"리뷰 1,234", 1234},
      {"", 0},
      {"없음", 0},
      {"99999999999999999999999999", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& [t, want] : counts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parse_count(t), want);
  }
  // Formatting can be applied to its own result: "38000" and "38,000" both give "38,000원", and
  // "15,000원" comes back unchanged without a second unit.
  const std::pair<const char*, const char*> prices[] = {
      {"38000", "38,000원"}, {"38,000", "38,000원"},   {"500", "500원"}, {"1234567", "1,234,567원"},
      {"시가", "시가"},      {"15,000원", "15,000원"}, {"", ""}};
  for (const auto& [t, want] : prices) {
    SCOPED_TRACE(t);
    EXPECT_EQ(format_price(t), want);
  }
}

// A word needs at least two occurrences: 맛있어요 is in two reviews and stays, 분위기 is there once and
// goes.
TEST(ReviewKeywords, FrequentWordsOnlyWithoutStopAndPageWords) {
  EXPECT_EQ(review_keywords({"맛있어요 분위기", "정말 맛있어요", "더보기"}),
            (std::vector<std::string>{"맛있어요"}));
  // Repeats inside one review count too, and the result runs from most to least frequent: 연어 three
  // times, 초밥 twice. 정말 and 리뷰 also occur twice but are filtered as stop and page words, and the
  // thirteen-syllable word is dropped despite its two occurrences.
  EXPECT_EQ(review_keywords({"초밥 초밥 연어 연어 연어 정말 정말 리뷰 리뷰",
                             "가나다라마바사아자차카타파 가나다라마바사아자차카타파"}),
            (std::vector<std::string>{"연어", "초밥"}));
  std::vector<std::string> many;
  // Eleven words, each occurring twice, so only the cap of ten can remove one.
  for (const char* w :
       {"가가", "나나", "다다", "라라", "마마", "바바", "사사", "아아", "자자", "차차", "카카"}) {
    many.push_back(std::string(w) + " " + w);
  }
  EXPECT_EQ(review_keywords(many).size(), 10u);
  EXPECT_TRUE(review_keywords({}).empty());
}

TEST(RequireGrounded, NameAddressAndThreeItems) {
  struct Case {
    const char* name;
    const char* address;
    const char* phone;
    bool grounded;
    const char* detail;
  };
  // Name and address alone make two filled items, one short of three; a phone number tips the
  // balance. The detail names only a missing name or address, so the first row gives just the
  // count.
  const Case cases[] = {
      {"스시하루", "서울 강남구", "", false, "채워진 항목 2개"},
      {"스시하루", "서울 강남구", "02-1", true, ""},
      {"", "서울 강남구", "02-1", false, "채워진 항목 2개, 못 찾은 것: 장소 이름"},
      {"", "", "", false, "채워진 항목 0개, 못 찾은 것: 장소 이름, 주소"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.address + "|" + c.phone);
    contract::PlaceSnapshot s;
    s.query = "강남 초밥";
    s.place_name = c.name;
    s.address = c.address;
    s.phone = c.phone;
    // Category, menus and business hours stay empty in every row, so the count comes from name,
    // address and phone alone.
    s.filled_fields =
        count_filled(s.place_name, s.address, s.category, s.phone, s.menus, s.business_hours);
    EXPECT_EQ(grounded(s), c.grounded);
    if (c.grounded) {
      EXPECT_NO_THROW(require_grounded(s));
      continue;
    }
    const auto e = test::engine_error([&] { require_grounded(s); });
    EXPECT_EQ(e.code, "crawl.insufficient_evidence");
    EXPECT_EQ(e.status_code, 400);
    // The message quotes the query and is the same for every failing row; what differs goes into
    // the detail.
    EXPECT_EQ(e.message,
              "'강남 초밥' 의 장소 정보를 충분히 찾지 못해 글을 쓰지 않았습니다. [새 글] 에서 "
              "[장소 찾기] 로 장소를 고르시거나, '장소 없는 글' 로 써 주세요.");
    EXPECT_EQ(e.detail, c.detail);
  }
}

}  // namespace
}  // namespace vl::crawl
