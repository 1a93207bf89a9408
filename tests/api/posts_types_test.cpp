/*
 * Drives two read-only list routes on a live API server and pins down their answers. The fixture
 * starts a fresh server before each test body runs. One test compares the raw body as text, so
 * item order, key order and spacing all count, while the other parses the answer and checks the
 * shape of its items.
 */
#include <gtest/gtest.h>

#include "support/api_server.hpp"

namespace vl::api {
namespace {

class ListRoutes : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  test::ApiServer server;
};

TEST_F(ListRoutes, PostTypesInTheirFixedOrder) {
  const auto r = server.client().Get("/posts/types");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(
      r->body,
      R"({"items":[)"
      R"({"id":"case","name":"사례소개","description":"실제로 처리한 건 하나를 문제부터 결과까지 보여줍니다."},)"
      R"({"id":"technical","name":"기술글","description":"어떻게 하는지, 왜 그렇게 하는지를 근거와 함께 설명합니다."},)"
      R"({"id":"issue","name":"이슈분석","description":"요즘 문제가 되는 사안을 놓고 무엇이 쟁점인지 정리합니다."},)"
      R"({"id":"info","name":"정보성","description":"처음 알아보는 사람에게 전체를 설명합니다. 가장 무난한 선택입니다."}],)"
      R"("total":4})");
  // The same path without the credentials that client() carries must give 401, even though the
  // list is fixed.
  EXPECT_EQ(server.bare_client().Get("/posts/types")->status, 401);
}

TEST_F(ListRoutes, ProfilesCarryOnlyWhatTheSettingsScreenShows) {
  const auto r = server.client().Get("/settings/profiles");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  const auto j = test::body_of(r);
  EXPECT_EQ(j["total"], 2);
  ASSERT_EQ(j["items"].size(), 2u);
  for (const auto& item : j["items"]) {
    SCOPED_TRACE(item.dump());
    std::vector<std::string> keys;
    for (const auto& [key, value] : item.items()) {
      keys.push_back(key);
      EXPECT_TRUE(value.is_string());
      EXPECT_FALSE(value.get<std::string>().empty());
    }
    // One comparison fixes the names, the number and the order of the keys, so an extra member
    // fails it too. The expected order is not alphabetical, so the parsed object has to keep the
    // order of the text.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "audience"}));
  }
  EXPECT_EQ(j["items"][0]["id"], "owner");
  EXPECT_EQ(j["items"][1]["id"], "visitor");
}

}  // namespace
}  // namespace vl::api
