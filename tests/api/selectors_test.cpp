/*
 * Checks how the server lists and discards selector packs lying in its download folder. The tests
 * write files straight into that folder, then call the routes and compare the answers, the files
 * left behind and the log. Discarding also records the digest of each removed pack in a text file,
 * and that file has to keep its earlier entries. Both routes need the token.
 */
#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "support/api_server.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api {
namespace {

using test::body_of;

// Builds the smallest pack text used here: "naver" and 2 give {"version": 2, "target": "naver"}.
std::string selectors_route_pack(const std::string& target, int version) {
  return R"({"version": )" + std::to_string(version) + R"(, "target": ")" + target + R"("})";
}

class SelectorRoutes : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  std::filesystem::path downloaded() { return server.selectors().options().downloaded; }
  // The folder is created first because an ofstream does not make directories. Binary mode keeps
  // the bytes on disk equal to the string, so its digest can be computed from the string later.
  std::filesystem::path write(const std::string& name, const std::string& body) {
    std::filesystem::create_directories(downloaded());
    std::ofstream(downloaded() / name, std::ios::binary) << body;
    return downloaded() / name;
  }

  test::LogCapture logs;
  test::ApiServer server;
};

TEST_F(SelectorRoutes, ListsTheDownloadedPacksAndDiscardsThemAll) {
  auto r = server.client().Get("/settings/selectors");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"downloaded":[],"removed":0})");

  const std::string naver = selectors_route_pack("naver", 2);
  const std::string blog = selectors_route_pack("naver_blog", 10);
  write("naver_blog.v10.json", blog);
  write("naver.v2.json", naver);
  write("naver.v2.json.part", "{");  // an interrupted write is no pack
  write("notes.json", "{}");
  // A digest discarded earlier stays listed beside the new ones.
  const std::string earlier(64, 'a');
  // Padding and blank lines are put in on purpose: the entry must survive them and come back
  // trimmed.
  write("discarded.txt", "  " + earlier + "  \n\n");

  EXPECT_EQ(server.client().Get("/settings/selectors")->body,
            R"({"downloaded":["naver.v2","naver_blog.v10"],"removed":0})");
  r = server.client().Delete("/settings/selectors");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"downloaded":[],"removed":2})");
  // The rewritten file holds the old digest and the two new ones, sorted, one to a line. Each new
  // digest is the SHA-256 of the pack's exact bytes.
  std::vector<std::string> digests{earlier, sha256_hex(naver), sha256_hex(blog)};
  std::sort(digests.begin(), digests.end());
  EXPECT_EQ(test::read_file(downloaded() / "discarded.txt"),
            digests[0] + "\n" + digests[1] + "\n" + digests[2] + "\n");
  EXPECT_TRUE(std::filesystem::exists(downloaded() / "notes.json"));
  EXPECT_EQ(logs.with_msg("셀렉터 갱신본을 버렸다").at(0)["count"], 2);

  // Nothing left: nothing removed, and the list of digests is not touched.
  EXPECT_EQ(server.client().Delete("/settings/selectors")->body,
            R"({"downloaded":[],"removed":0})");
  // Still one line, so the empty discard logged nothing.
  EXPECT_EQ(logs.with_msg("셀렉터 갱신본을 버렸다").size(), 1u);
}

TEST_F(SelectorRoutes, RequireTheToken) {
  EXPECT_EQ(server.bare_client().Get("/settings/selectors")->status, 401);
  EXPECT_EQ(server.bare_client().Delete("/settings/selectors")->status, 401);
}

}  // namespace
}  // namespace vl::api
