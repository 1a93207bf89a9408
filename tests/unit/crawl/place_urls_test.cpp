/*
 * Checks how place ids are taken from links and how the addresses of place pages are built from
 * the templates in a selector pack. An id found by place_id_of, or a query passed through
 * encoded_query, is the kind of value that urls() puts into a named template. Only addresses that
 * stay on the configured origins may come out, which matters because templates are data in a pack.
 */
#include <gtest/gtest.h>

#include "crawl/place_urls.hpp"
#include "place_pack.hpp"

namespace vl::crawl {
namespace {

// The kind segment is matched with its case, so /Restaurant/ gives nothing, and a leading slash or
// origin is optional. A run of 21 digits is refused as a whole, not cut to 20.
TEST(PlaceIdOf, TakesTheDigitsAfterTheFirstKindSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"/restaurant/1234567/home", "1234567"},
      {"/hairshop/1234567", "1234567"},
      {"https://place.test/place/98765?entry=pll", "98765"},
      {"restaurant/1234", "1234"},
      {"/restaurant/123/home", ""},
      {"/Restaurant/1234567", ""},
      {"/restaurant/123456789012345678901/home", ""},
      {"javascript:void(0)", ""},
      {"", ""},
  };
  for (const auto& [href, want] : cases) {
    SCOPED_TRACE(href);
    EXPECT_EQ(place_id_of(href), want);
  }
}

TEST(PlaceUrls, FillsOnceAndKeepsTheConfiguredOrigins) {
  // Replacement text is not scanned again: {a} becomes the literal {b}, and {c}, which has no
  // value, stays in place.
  EXPECT_EQ(fill("{a}/{b}/{a}/{c}", {{"a", "{b}"}, {"b", "x"}}), "{b}/x/{b}/{c}");
  // Outer blanks go, the double blank becomes a single %20, and / and ? are escaped so that they
  // cannot end the path or start a query.
  EXPECT_EQ(encoded_query(" 당산  닭장/a?b "), "%EB%8B%B9%EC%82%B0%20%EB%8B%AD%EC%9E%A5%2Fa%3Fb");

  const auto pack = test::shipped_place_pack();
  const auto origins = test::test_origins();
  EXPECT_EQ(urls(pack, "search", {{"query", encoded_query("a b")}}, origins),
            (std::vector<std::string>{"https://place.test/place/list?query=a%20b",
                                      "https://map.test/p/search/a%20b"}));
  // A value that holds a placeholder is not filled again.
  EXPECT_EQ(urls(pack, "home", {{"placeId", "{mapOrigin}"}}, origins).front(),
            "https://place.test/restaurant/{mapOrigin}/home");
  // Tied to the shipped pack: adding or removing a review template there changes this number.
  EXPECT_EQ(urls(pack, "review", {{"placeId", "1234"}}, origins).size(), 4u);
  // An unknown template name is an error, not an empty list.
  EXPECT_THROW(urls(pack, "nothing", {}, origins), publish::SelectorError);
}

// The "search" and "searchMore" templates form one list. An origin followed by ".evil.test" is a
// longer host name, and one followed by "@evil.test" turns into user info before a foreign host,
// so comparing prefixes alone would let both through. The number 7 is skipped, and a bare origin
// is kept.
TEST(PlaceUrls, TemplatesThatLeaveTheOriginsAreDropped) {
  const std::string text = R"({"version": 2, "target": "naver_place", "selectors": {},
    "mappings": {"urls": {"search": "https://elsewhere.test/q={query}",
      "searchMore": ["{placeOrigin}.evil.test/{query}", 7, "{mapOrigin}/p/{query}",
                     "{placeOrigin}@evil.test/{query}", "{placeOrigin}"]}}})";
  const auto pack = publish::parse(text, "naver_place.v2.json");
  EXPECT_EQ(urls(pack, "search", {{"query", "x"}}, test::test_origins()),
            (std::vector<std::string>{"https://map.test/p/x", "https://place.test"}));
}

// Both limits are inclusive. Full-width digits look like numbers but are not ASCII digits, so they
// are refused.
TEST(PlaceIds, FourToTwentyDigits) {
  const std::pair<const char*, bool> cases[] = {{"1234", true},
                                                {"123", false},
                                                {"12345678901234567890", true},
                                                {"123456789012345678901", false},
                                                {"12a4", false},
                                                {"", false},
                                                {"１２３４", false}};
  for (const auto& [id, want] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(valid_place_id(id), want);
  }
}

}  // namespace
}  // namespace vl::crawl
