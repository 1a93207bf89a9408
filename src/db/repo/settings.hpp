#pragma once
// The settings store: JSON values under dotted lower-case keys. Keys that look like secrets are
// refused when writing, because credentials live only in the shell's protected storage.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace vl::db::repo {

using Json = nlohmann::ordered_json;

// A programming error rather than an owner's mistake, so not an EngineError.
struct ForbiddenSettingKeyError : std::invalid_argument {
  explicit ForbiddenSettingKeyError(std::string_view key);
};

namespace settings {

// Throws ForbiddenSettingKeyError, writing nothing, when the key looks like a secret.
void set_value(Db& db, std::string_view key, const Json& value);
// The stored value (a stored null is null), or `fallback` only when the key is absent. A stored
// text that is not JSON throws.
Json get_value(Db& db, std::string_view key, const Json& fallback = nullptr);
// The stored value as a whole number: a JSON integer, or a number with no fraction; `fallback`
// when absent or anything else, so a strange value never stops the work that reads it.
std::int64_t get_whole(Db& db, std::string_view key, std::int64_t fallback);
// Every key with its value, in ascending key order.
std::map<std::string, Json, std::less<>> all_values(Db& db);
// Whether a row was removed. Any key may be removed.
bool delete_key(Db& db, std::string_view key);

}  // namespace settings
}  // namespace vl::db::repo
