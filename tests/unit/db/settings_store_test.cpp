/*
 * Checks the key-value settings table: values go in as JSON text and come back parsed, and keys
 * that look like secrets are refused on writing but not on reading or deleting. Tests call the
 * settings functions on a migrated database and use raw SQL where they must see the stored text or
 * plant a row that set_value() would not produce.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/repo/settings.hpp"
#include "migrated_db.hpp"
#include "support/manual_clock.hpp"

namespace vl::db::repo {
namespace {

class SettingsStore : public ::testing::Test {
 protected:
  std::int64_t rows() { return db.scalar<std::int64_t>("SELECT count(*) FROM settings"); }

  test::MigratedDb migrated;
  // Refers into migrated, so it has to be declared after it.
  Db& db = migrated.db;
};

TEST_F(SettingsStore, RefusesSecretLookingKeysWithoutWriting) {
  // The spellings vary in case, in the underscore and in where the word stands, so an exact or
  // case-sensitive match would let some through.
  const char* const refused[] = {
      "naver.cookie",    "openai.ApiKey",      "provider.API_KEY", "session_token",
      "Access.Token",    "gemini.secret",      "login.password",   "login.passwd",
      "credentials.raw", "openai.api\u212Aey",  // Kelvin sign folds to "k"
  };
  for (const char* key : refused) {
    SCOPED_TRACE(key);
    try {
      settings::set_value(db, key, "x");
      ADD_FAILURE() << "stored";
    } catch (const ForbiddenSettingKeyError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("비밀값으로 보이는 설정 키는 저장하지 않는다: '") + key +
                    "' (자격증명은 Electron safeStorage 에만 둔다 — 제품 원칙 2)");
    }
  }
  // The check has to come before the insert: a refusal after writing would leave rows here.
  EXPECT_EQ(rows(), 0);

  settings::set_value(db, "blog.category", "맛집");
  EXPECT_EQ(settings::get_value(db, "blog.category"), "맛집");
}

TEST_F(SettingsStore, ReadingAndDeletingAnyKeyIsAllowed) {
  // A row written before the guard existed can still be read and removed.
  db.exec("INSERT INTO settings VALUES ('naver.cookie', '\"old\"', 'then')");
  // The column holds "old" with its JSON quotes; parsing removes them.
  EXPECT_EQ(settings::get_value(db, "naver.cookie"), "old");
  EXPECT_TRUE(settings::delete_key(db, "naver.cookie"));
  // The second call finds no row, and false reports that without an error.
  EXPECT_FALSE(settings::delete_key(db, "naver.cookie"));
}

// A null result is ambiguous without a default: the key may hold null or be absent. Passing a
// default tells them apart, since it replaces an absent key but not a stored null.
TEST_F(SettingsStore, StoredNullIsNotTheDefault) {
  settings::set_value(db, "style.blog_url", nullptr);
  EXPECT_EQ(settings::get_value(db, "style.blog_url", "fallback"), nullptr);
  EXPECT_EQ(settings::get_value(db, "style.absent", "fallback"), "fallback");
  EXPECT_EQ(settings::get_value(db, "style.absent"), nullptr);
  // One row remains, so reading an absent key with a default does not store that default.
  EXPECT_EQ(rows(), 1);
}

TEST_F(SettingsStore, KeepsJsonWithKoreanAsItIsAndOverwrites) {
  // Fixes the time so that updated_at can be compared as an exact string, milliseconds and offset
  // included.
  test::ScopedClock clock(
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:30:00.125Z")));
  settings::set_value(db, "content.my_place", {{"name", "카페 소요"}, {"a", 1}});
  EXPECT_EQ(db.scalar<std::string>("SELECT value FROM settings WHERE key = 'content.my_place'"),
            R"({"name":"카페 소요","a":1})");
  EXPECT_EQ(db.scalar<std::string>("SELECT updated_at FROM settings"),
            "2026-03-01T09:30:00.125+00:00");

  // The new value has another JSON type, and the row count of 1 shows that the old row was
  // replaced.
  settings::set_value(db, "content.my_place", 3);
  EXPECT_EQ(settings::get_value(db, "content.my_place"), 3);
  EXPECT_EQ(rows(), 1);
}

TEST_F(SettingsStore, ListsEveryKeyInAscendingOrder) {
  // Written out of order, so that insertion order cannot pass for sorted order.
  settings::set_value(db, "usage.share", true);
  settings::set_value(db, "billing.gemini", "paid");
  settings::set_value(db, "style.refresh", "weekly");
  const auto all = settings::all_values(db);
  std::vector<std::string> keys;
  for (const auto& [key, value] : all) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"billing.gemini", "style.refresh", "usage.share"}));
  EXPECT_EQ(all.at("usage.share"), true);
}

TEST_F(SettingsStore, StoredTextThatIsNotJsonFailsToRead) {
  // Raw SQL is needed here because set_value() would have stored valid JSON. One bad row also
  // makes all_values() throw instead of being left out.
  db.exec("INSERT INTO settings VALUES ('blog.category', 'not json', 'then')");
  EXPECT_THROW(settings::get_value(db, "blog.category"), Json::parse_error);
  EXPECT_THROW(settings::all_values(db), Json::parse_error);
}

}  // namespace
}  // namespace vl::db::repo
