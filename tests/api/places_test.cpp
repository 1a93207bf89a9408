#include <gtest/gtest.h>

#include "support/api_server.hpp"

namespace vl::api {
namespace {

using test::body_of;

// What the route answers before any page is opened; the searches themselves run in the browser
// program against the fixture's place pages.
TEST(PlaceSearchRoute, RefusesQueriesThatAreEmptyOrNotAQuery) {
  test::ApiServer server;
  server.start();
  struct Case {
    const char* body;
    const char* code;
  };
  const Case cases[] = {
      {R"({"query": ""})", "places.empty_query"},
      {R"({"query": " \t\n\u3000 "})", "places.empty_query"},
      {R"({"query": 3})", "request.invalid"},
      {R"({"query": "초밥", "page": 2})", "request.invalid"},
      {R"({})", "request.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = server.client().Post("/places/search", c.body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 422);
    EXPECT_EQ(body_of(r)["code"], c.code);
    if (std::string(c.code) == "places.empty_query") {
      EXPECT_EQ(body_of(r)["message"], "무엇을 찾을지 넣어주세요.");
    }
  }
}

}  // namespace
}  // namespace vl::api
