#pragma once
// The in-app notification list: one row per source key, bounded in size and in the age of read
// rows. Every write runs in a scope of its own (a savepoint inside the caller's transaction), so a
// failed notification undoes only itself.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/notifications.hpp"
#include "core/clock.hpp"
#include "db/connection.hpp"

namespace vl::notifications::store {

inline constexpr std::int64_t kMaxRows = 200;
inline constexpr int kKeepReadDays = 90;

struct NewNotification {
  db::NotificationKind kind = db::NotificationKind::update;
  db::NotificationLevel level = db::NotificationLevel::info;
  std::string title;
  std::string body;
  std::optional<std::string> link;
  std::string source_key;
};

// Inserts a row, or overwrites kind, level, title, body and link of the row with the same source
// key; that row keeps its id and creation time, and its read mark only when title and body are
// unchanged. Then prunes. Returns the row's id.
std::string add(db::Db& db, const NewNotification& n);
// Whether a row with that key was there.
bool remove(db::Db& db, std::string_view source_key);
std::set<std::string> source_keys(db::Db& db, std::string_view prefix);
// Newest first; rows made in the same millisecond newest first as well.
std::vector<contract::NotificationItem> listing(db::Db& db, std::int64_t limit = kMaxRows);
std::int64_t unread_count(db::Db& db);
// Marks every unread row, or the listed ones still unread; a row keeps its first read time.
// Returns how many changed.
std::int64_t mark_read(db::Db& db, const std::optional<std::vector<std::string>>& ids);
// Deletes read rows made more than 90 days before `now`, then every row beyond the newest 200.
// Unread rows go only for the bound. Returns how many went.
std::int64_t prune(db::Db& db, SysTime now);

}  // namespace vl::notifications::store
