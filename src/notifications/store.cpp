/*
 * Keeps the notification list in one table, where source_key is unique and a NULL read_at means
 * unread. Writers open a db::Transaction and commit at the end, so an exception on the way undoes
 * their work. add calls prune inside its own transaction, so the new row and the clean-up stand or
 * fall together. listing and prune sort alike, by created_at and then rowid.
 */
#include "notifications/store.hpp"

#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/transaction.hpp"

namespace vl::notifications::store {

namespace {

// Reads columns by name, so a query that feeds it must select all eight of them, as listing does.
contract::NotificationItem notification_of(const db::Row& row) {
  contract::NotificationItem item;
  item.id = row.get<std::string>("id");
  // The table's checks hold these to the lists.
  item.kind = from_text<db::NotificationKind>(row.get<std::string>("kind"))
                  .value_or(db::NotificationKind::update);
  item.level = from_text<db::NotificationLevel>(row.get<std::string>("level"))
                   .value_or(db::NotificationLevel::info);
  item.title = row.get<std::string>("title");
  item.body = row.get<std::string>("body");
  item.link = row.get<std::optional<std::string>>("link");
  item.created_at = row.get<std::string>("created_at");
  item.read_at = row.get<std::optional<std::string>>("read_at");
  return item;
}

}  // namespace

// The CASE has no ELSE, so a changed title or body sets read_at to NULL and the row is unread
// again. A change of kind, level or link alone keeps the read mark.
std::string add(db::Db& db, const NewNotification& n) {
  db::Transaction tx(db);
  // SET reads the row as it was, so the read mark is judged against the old title and body.
  db.exec(
      "INSERT INTO notifications (id, kind, level, title, body, link, source_key, created_at, "
      "read_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL) "
      "ON CONFLICT (source_key) DO UPDATE SET kind = excluded.kind, level = excluded.level, "
      "title = excluded.title, body = excluded.body, link = excluded.link, "
      "read_at = CASE WHEN notifications.title = excluded.title "
      "AND notifications.body = excluded.body THEN notifications.read_at END",
      {new_id("ntf"), to_text(n.kind), to_text(n.level), n.title, n.body, n.link, n.source_key,
       utc_now()});
  // On a conflict the row keeps its old id and the one just generated is dropped, so the id is
  // read back by key.
  auto id =
      db.scalar<std::string>("SELECT id FROM notifications WHERE source_key = ?", {n.source_key});
  prune(db, clock()->now());
  tx.commit();
  return id;
}

bool remove(db::Db& db, std::string_view source_key) {
  db::Transaction tx(db);
  const bool gone = db.exec("DELETE FROM notifications WHERE source_key = ?", {source_key}) > 0;
  tx.commit();
  return gone;
}

std::set<std::string> source_keys(db::Db& db, std::string_view prefix) {
  std::set<std::string> out;
  // A plain prefix: LIKE would read "_" and "%" in it as wildcards.
  for (const auto& row :
       db.query("SELECT source_key FROM notifications WHERE substr(source_key, 1, length(?1)) = ?1",
                {prefix})) {
    out.insert(row.get<std::string>(std::size_t{0}));
  }
  return out;
}

std::vector<contract::NotificationItem> listing(db::Db& db, std::int64_t limit) {
  std::vector<contract::NotificationItem> out;
  for (const auto& row : db.query("SELECT id, kind, level, title, body, link, created_at, read_at "
                                  "FROM notifications ORDER BY created_at DESC, rowid DESC LIMIT ?",
                                  {limit})) {
    out.push_back(notification_of(row));
  }
  return out;
}

std::int64_t unread_count(db::Db& db) {
  return db.scalar<std::int64_t>("SELECT count(*) FROM notifications WHERE read_at IS NULL");
}

// No list means every unread row; an empty list marks nothing and returns 0.
std::int64_t mark_read(db::Db& db, const std::optional<std::vector<std::string>>& ids) {
  const std::string now = utc_now();
  db::Transaction tx(db);
  std::int64_t changed = 0;
  if (!ids) {
    changed = db.exec("UPDATE notifications SET read_at = ? WHERE read_at IS NULL", {now});
  } else {
    auto mark = db.prepare("UPDATE notifications SET read_at = ? WHERE id = ? AND read_at IS NULL");
    // Unknown ids and rows already read add 0, so the same id given twice counts once.
    for (const auto& id : *ids) changed += mark.run({now, id});
  }
  tx.commit();
  return changed;
}

// Age goes before the bound, so old read rows free places for unread ones. An unread row in place
// 201 survives if a newer read row past the cutoff is deleted first.
std::int64_t prune(db::Db& db, SysTime now) {
  // Both sides are stamps of utc_now's one fixed form, whose text order is their time order.
  const std::string cutoff = to_utc_iso(now - std::chrono::days{kKeepReadDays});
  db::Transaction tx(db);
  // Strictly older: a read row made exactly at the cutoff stays.
  std::int64_t gone =
      db.exec("DELETE FROM notifications WHERE read_at IS NOT NULL AND created_at < ?", {cutoff});
  gone += db.exec(
      "DELETE FROM notifications WHERE rowid NOT IN (SELECT rowid FROM notifications "
      "ORDER BY created_at DESC, rowid DESC LIMIT ?)",
      {kMaxRows});
  tx.commit();
  return gone;
}

}  // namespace vl::notifications::store
