// The owner's settings as one object: what a fresh engine shows, the clamps, the checks that
// refuse a whole update, and the owner's own place.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "settings/my_place.hpp"
#include "style/profile.hpp"
#include "style/profile_file.hpp"
#include "support/api_server.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::api::settings_api_test {
namespace {

using test::body_of;
using Json = nlohmann::json;

// Runs the settings routes on a fresh database and server. The database is configured in the
// constructor, before SetUp starts the server, and reset in the destructor body, before any member
// is destroyed.
class SettingsRoutes : public ::testing::Test {
 protected:
  SettingsRoutes() { db::configure(db_dir / "vellora.sqlite3"); }
  ~SettingsRoutes() override { db::reset_for_tests(); }
  void SetUp() override { server.start(); }

  // Returns the raw result so that a test can check the status as well as the body. A new client
  // is asked for on every call, so nothing is carried from one request to the next but what the
  // server stored.
  httplib::Result patch(const Json& body) {
    return server.client().Patch("/settings", body.dump(), "application/json");
  }
  Json settings() { return body_of(server.client().Get("/settings")); }
  // Reads the stored value past the route, so a test can tell a value that was never written
  // (null) from a default that the route fills in.
  Json stored(std::string_view key) {
    auto conn = db::connection();
    return db::repo::settings::get_value(conn, key);
  }
  // Puts a learned style into the server's own style store, which is where the settings answer
  // takes its learned length and photo count from.
  void learn(int body_chars, int photos) {
    style::StyleProfile p;
    p.blog_id = "owner";
    p.layout.body_chars = body_chars;
    p.layout.photos_per_post = photos;
    server.style().write(p);
  }

  // Members are destroyed in reverse order: the server goes first, then the database folder, and
  // the log capture last.
  test::LogCapture logs;
  test::TempDir db_dir{"vl-settings-db"};
  test::ApiServer server;
};

TEST_F(SettingsRoutes, AFreshEngineShowsTheDefaults) {
  const Json s = settings();
  EXPECT_EQ(s["defaultProfileId"], "auto");
  EXPECT_EQ(s["models"]["writing"], "gpt-4.1") << s["models"];
  // The whole object is compared, so a new or missing member fails too. Nothing has been learned
  // yet, hence the two zeros and the built-in 1600 characters and 20 photos.
  EXPECT_EQ(s["content"],
            Json::parse(R"({"targetChars":1600,"maxPhotos":20,"learnedChars":0,"learnedPhotos":0,
                "defaultSource":"auto","myPlace":null,"learnedBusinessEnding":false})"));
  EXPECT_EQ(s["publish"], Json::parse(R"({"dailyLimit":3,"minIntervalSeconds":45,
                "defaultVisibility":"private"})"));
  EXPECT_EQ(s["billing"]["gemini"], "free");
  EXPECT_EQ(s["dataDir"], server.data_dir().string());
  EXPECT_EQ(s["blogsDir"], server.photos_root().string());
  // With no provider set up this is an empty list, not null.
  EXPECT_EQ(s["configuredProviders"], Json::array());
  EXPECT_EQ(s["shareUsage"], true);
}

TEST_F(SettingsRoutes, ValuesAreClampedAndLearnedValuesFillOnlyTheDefault) {
  // Both learned values are below the defaults of 1600 and 20, so a change in the answer can only
  // come from them.
  learn(680, 2);
  EXPECT_EQ(settings()["content"]["targetChars"], 680);
  EXPECT_EQ(settings()["content"]["maxPhotos"], 3);  // 2 photos a post, raised to the floor
  struct Case {
    const char* sent;
    const char* path;  // in the answer
    int want;
  };
  // The cases run in order against one server, and each leaves its value stored. Numbers out of
  // range are pulled to the nearest limit and answered with 200: a daily limit of 0 becomes 1 and
  // 50 becomes 10. The last case overwrites the 3000 left by the fourth with 1600.
  const Case cases[] = {
      {R"({"publish":{"dailyLimit":0}})", "/publish/dailyLimit", 1},
      {R"({"publish":{"dailyLimit":50}})", "/publish/dailyLimit", 10},
      {R"({"publish":{"minIntervalSeconds":5}})", "/publish/minIntervalSeconds", 20},
      {R"({"content":{"targetChars":5000}})", "/content/targetChars", 3000},
      {R"({"content":{"maxPhotos":1}})", "/content/maxPhotos", 3},
      {R"({"content":{"targetChars":1600}})", "/content/targetChars", 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const auto r = patch(Json::parse(c.sent));
    ASSERT_EQ(r->status, 200) << r->body;
    // The path is a JSON pointer into the answer to the PATCH itself, which already shows the
    // clamped value.
    EXPECT_EQ(body_of(r).at(Json::json_pointer(c.path)), c.want);
  }
  // The owner's own value now wins over the learned one.
  EXPECT_EQ(settings()["content"]["targetChars"], 1600);
  // A strange stored value never stops the writer.
  {
    // Written through the repository, because a PATCH is checked before it is stored. One value is
    // an unknown word and the other has the wrong type; both must read as the default. The block
    // closes this connection before the next request.
    auto conn = db::connection();
    db::repo::settings::set_value(conn, "publish.autoVisibility", "everyone");
    db::repo::settings::set_value(conn, "content.defaultSource", 7);
  }
  EXPECT_EQ(settings()["publish"]["defaultVisibility"], "private");
  EXPECT_EQ(settings()["content"]["defaultSource"], "auto");
}

TEST_F(SettingsRoutes, ARefusedMemberRefusesTheWholeUpdate) {
  // Misspelt on purpose: the refusal repeats the unknown id and lists the ones that exist.
  auto r = patch({{"defaultProfileId", "visiter"}});
  ASSERT_EQ(r->status, 422);
  EXPECT_EQ(body_of(r)["code"], "settings.unknown_profile");
  EXPECT_EQ(body_of(r)["message"], "지원하지 않는 글 입장입니다. 목록에서 다시 골라 주세요.");
  EXPECT_EQ(body_of(r)["detail"], "id=visiter available=auto,owner,visitor");
  // Null means the refused id was never written, which the settings answer alone could not show.
  EXPECT_TRUE(stored("profile.defaultId").is_null());

  // Blanks around a known id are trimmed before the look-up, so this is accepted.
  r = patch({{"defaultProfileId", " visitor "}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["defaultProfileId"], "visitor");

  // The first member would be fine; the second is refused, so neither is applied.
  r = patch({{"publish", {{"dailyLimit", 5}}},
             {"content",
              {{"myPlace", {{"placeId", "1234"}, {"name", "온실"}, {"bookingUrl", "ftp://x"}}}}}});
  ASSERT_EQ(r->status, 422);
  // Still the default 3, so the valid 5 was not stored before the link was refused.
  EXPECT_EQ(settings()["publish"]["dailyLimit"], 3);
  r = patch({{"defaultProfileId", "owner"}, {"blogsDir", "relative/photos"}});
  ASSERT_EQ(r->status, 422);
  EXPECT_EQ(body_of(r)["detail"], "문제 필드: blogsDir");
  // The id set by the last accepted update remains, although "owner" would have been valid by
  // itself.
  EXPECT_EQ(settings()["defaultProfileId"], "visitor");

  // An unknown member is an error and is not skipped, so a misspelt name cannot pass for a saved
  // setting.
  r = patch({{"foo", 1}});
  ASSERT_EQ(r->status, 422);
  EXPECT_EQ(body_of(r)["detail"], "문제 필드: foo");
  // The span has a limit at both ends: 0 and 4000 days are refused, and 3650 is accepted below.
  for (const char* days : {"0", "4000"}) {
    SCOPED_TRACE(days);
    EXPECT_EQ(server.client().Get(std::string("/settings/usage?sinceDays=") + days)->status, 422);
  }
  EXPECT_EQ(server.client().Get("/settings/usage?sinceDays=3650")->status, 200);
}

TEST_F(SettingsRoutes, ThePhotoStoreMovesOnlyWhileItIsEmpty) {
  // A folder that cannot be made is refused, never stored: the settings stay readable.
  auto r = patch({{"blogsDir", "/proc/vl-no-such-drive/photos"}});
  ASSERT_EQ(r->status, 422) << r->body;
  EXPECT_EQ(body_of(r)["detail"], "문제 필드: blogsDir");
  EXPECT_EQ(settings()["blogsDir"], server.photos_root().string());

  test::TempDir elsewhere("vl-settings-store");
  // The current store holds no photos yet, so this move is allowed.
  r = patch({{"blogsDir", elsewhere.path().string()}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["blogsDir"], elsewhere.path().string());
  // A single subfolder, even an empty one, makes the store count as holding photos.
  std::filesystem::create_directories(elsewhere.path() / "fld_0123");
  // A usable folder, refused for the state of the current store. That is why the status is 400
  // with its own code, not the 422 of a bad value.
  r = patch({{"blogsDir", server.photos_root().string()}});
  ASSERT_EQ(r->status, 400) << r->body;
  EXPECT_EQ(body_of(r)["code"], "folders.store_has_photos");
  EXPECT_EQ(settings()["blogsDir"], elsewhere.path().string());
}

TEST_F(SettingsRoutes, TheOwnersPlaceIsCheckedAndMerged) {
  // A complete place, stored first so that the refusals below have something to damage and the
  // later merge has something to keep.
  const Json place = {{"placeId", "12345678"},    {"name", "카페 온실"},
                      {"latitude", 37.54},        {"longitude", 127.05},
                      {"address", "서울 성동구"}, {"phone", "02-000-0000"}};
  ASSERT_EQ(patch({{"content", {{"myPlace", place}}}})->status, 200);

  struct Case {
    const char* label;
    Json sent;
    int status;
    const char* message;  // of a refusal
  };
  // Each entry breaks one rule and is otherwise valid. For the id, 3 and 21 digits are refused,
  // while 8 and 20 digits are accepted elsewhere in this test. A null message means that only the
  // status is checked.
  const Case cases[] = {
      {"ftp link",
       {{"placeId", "12345678"}, {"name", "온실"}, {"bookingUrl", "ftp://x"}},
       422,
       "예약 링크는 https:// 로 시작하는 주소여야 합니다."},
      {"link with a space",
       {{"placeId", "12345678"}, {"name", "온실"}, {"bookingUrl", "https://a b"}},
       422,
       "예약 링크에 띄어쓰기가 있습니다."},
      {"3 digits", {{"placeId", "123"}, {"name", "온실"}}, 422, nullptr},
      {"21 digits", {{"placeId", std::string(21, '1')}, {"name", "온실"}}, 422, nullptr},
      {"letters", {{"placeId", "12a45"}, {"name", "온실"}}, 422, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = patch({{"content", {{"myPlace", c.sent}}}});
    ASSERT_EQ(r->status, c.status) << r->body;
    if (c.message) {
      EXPECT_EQ(body_of(r)["message"], c.message);
    }
    // After each refusal the stored place must be the old one, not the name that was just sent.
    EXPECT_EQ(settings()["content"]["myPlace"]["name"], "카페 온실");
  }

  // The same place with only a booking link keeps its position, address and phone.
  auto r = patch({{"content",
                   {{"myPlace",
                     {{"placeId", "12345678"},
                      {"name", "카페 온실"},
                      {"bookingUrl", " HTTPS://X.example/b "}}}}}});
  ASSERT_EQ(r->status, 200) << r->body;
  Json mine = body_of(r)["content"]["myPlace"];
  // The blanks are trimmed and the scheme is put in lower case, while the host keeps its capital
  // X.
  EXPECT_EQ(mine["bookingUrl"], "https://X.example/b");  // as the post's link rules read it
  // The update left these three out. They are filled from the stored place because the placeId is
  // the same.
  EXPECT_EQ(mine["latitude"], 37.54);
  EXPECT_EQ(mine["address"], "서울 성동구");
  EXPECT_EQ(mine["phone"], "02-000-0000");
  // Another place needs its position read again.
  r = patch(
      {{"content",
        {{"myPlace",
          {{"placeId", std::string(20, '9')}, {"name", "온실 2호점"}, {"bookingUrl", ""}}}}}});
  ASSERT_EQ(r->status, 200) << r->body;
  mine = body_of(r)["content"]["myPlace"];
  // The placeId differs, so the old position and address must not be carried over: left out, they
  // become null and an empty string.
  EXPECT_TRUE(mine["latitude"].is_null());
  EXPECT_EQ(mine["address"], "");

  // Removing the place has a flag of its own, apart from the updates that merge into it.
  r = patch({{"content", {{"forgetMyPlace", true}}}});
  ASSERT_EQ(r->status, 200);
  EXPECT_TRUE(body_of(r)["content"]["myPlace"].is_null());
}

TEST_F(SettingsRoutes, ADamagedStoredPlaceIsNoPlace) {
  {
    auto conn = db::connection();
    // Only an id and no name, which the route would refuse; written past it to stand for a damaged
    // row.
    db::repo::settings::set_value(conn, settings::my_place::kKey, Json{{"placeId", "12345678"}});
  }
  EXPECT_TRUE(settings()["content"]["myPlace"].is_null());
  // One settings read gives one log line. It is counted before the next request can add another.
  EXPECT_EQ(logs.with_msg("내 장소를 읽지 못했다").size(), 1u);
  const auto r = server.client().Post("/settings/my-place/locate");
  // For the locate route an unreadable place is the same as none at all: 404, not a server error.
  ASSERT_EQ(r->status, 404) << r->body;
  EXPECT_EQ(body_of(r)["code"], "settings.my_place_missing");
}

TEST_F(SettingsRoutes, TurningUsageSharingOffForgetsWhatWasCounted) {
  {
    auto conn = db::connection();
    // Inserted by hand so that there is a count to forget; a fresh database has none to show.
    conn.exec(
        "INSERT INTO app_usage_daily (day, event, count) VALUES ('2026-01-01', 'compose', 3)");
  }
  const auto r = patch({{"shareUsage", false}});
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_of(r)["shareUsage"], false);
  auto conn = db::connection();
  // The request that turns sharing off also empties the table, rather than just stopping new
  // counts.
  EXPECT_EQ(conn.scalar<std::int64_t>("SELECT count(*) FROM app_usage_daily"), 0);
}

}  // namespace
}  // namespace vl::api::settings_api_test
