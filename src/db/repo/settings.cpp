/*
 * Keeps each setting as JSON text in one row per key. set_value checks the key before it touches
 * the database, while reading and deleting do no such check. get_whole reads through get_value and
 * narrows the result to an integer.
 */
#include "db/repo/settings.hpp"

#include <array>
#include <cmath>

#include "core/time.hpp"
#include "text/utf8.hpp"

namespace vl::db::repo {

namespace {

constexpr std::array kSecretFragments = {"apikey",   "api_key", "secret",     "token",
                                         "password", "passwd",  "credential", "cookie"};

// Matches a fragment anywhere in the key, so a harmless name such as "max_tokens" is refused as
// well because it contains "token".
bool looks_secret(std::string_view key) {
  // Case folding, not ASCII lowering: a look-alike letter such as the Kelvin sign folds to "k".
  const std::string folded = text::to_lower(key);
  for (std::string_view fragment : kSecretFragments) {
    if (folded.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::string forbidden_message(std::string_view key) {
  std::string m = "비밀값으로 보이는 설정 키는 저장하지 않는다: '";
  m += key;
  m += "' (자격증명은 Electron safeStorage 에만 둔다 — 제품 원칙 2)";
  return m;
}

std::string encode(const Json& value) {
  return value.dump(-1, ' ', false);
}

}  // namespace

ForbiddenSettingKeyError::ForbiddenSettingKeyError(std::string_view key)
    : std::invalid_argument(forbidden_message(key)) {}

namespace settings {

void set_value(Db& db, std::string_view key, const Json& value) {
  if (looks_secret(key)) throw ForbiddenSettingKeyError(key);
  // One statement inserts or overwrites, so a key keeps a single row and no lookup is needed
  // first.
  db.exec(
      "INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {key, encode(value), utc_now()});
}

Json get_value(Db& db, std::string_view key, const Json& fallback) {
  auto stored =
      db.scalar<std::optional<std::string>>("SELECT value FROM settings WHERE key = ?", {key});
  if (!stored) return fallback;
  return Json::parse(*stored);
}

std::map<std::string, Json, std::less<>> all_values(Db& db) {
  std::map<std::string, Json, std::less<>> out;
  for (const Row& row : db.query("SELECT key, value FROM settings ORDER BY key")) {
    out.emplace(row.get<std::string>("key"), Json::parse(row.get<std::string>("value")));
  }
  return out;
}

bool delete_key(Db& db, std::string_view key) {
  return db.exec("DELETE FROM settings WHERE key = ?", {key}) > 0;
}

std::int64_t get_whole(Db& db, std::string_view key, std::int64_t fallback) {
  // An absent key comes back as null, which is no number and so ends at the fallback.
  const Json v = get_value(db, key);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 3.0 gives 3, while 2.5 and 1e15 give the fallback. Below 1e15 a double holds whole numbers
    // exactly and the cast cannot overflow.
    if (std::isfinite(d) && std::floor(d) == d && std::abs(d) < 1e15) {
      return static_cast<std::int64_t>(d);
    }
  }
  return fallback;
}

}  // namespace settings
}  // namespace vl::db::repo
