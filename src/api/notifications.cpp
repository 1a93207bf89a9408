/*
 * Serves the notification list and the ways to change it. Each route answers with the full list
 * and the unread count, read after its change, so a caller can replace what it holds from a single
 * response.
 */
#include "contracts/notifications.hpp"

#include "api/app.hpp"
#include "db/transaction.hpp"
#include "notifications/notices.hpp"
#include "notifications/store.hpp"

namespace vl::api {

namespace {

contract::NotificationList notification_list(db::Db& db) {
  return {notifications::store::listing(db), notifications::store::unread_count(db)};
}

}  // namespace

// The refresh handler keeps a reference to `notices`, which must outlive the router's use of it.
void mount_notifications(Router& r, notifications::notices::Notices& notices) {
  r.get("/notifications", [](Request& req) { return notification_list(req.db()); }).summary =
      "알림 목록";
  r.post("/notifications", [](Request& req, contract::AddNotification in) {
     db::transaction(req.db(), [&](db::Db& db) {
       // The last field joins the kind's text and the caller's key with a colon, so the same key
       // under two kinds gives two different values.
       notifications::store::add(
           db, {db::NotificationKind::update, db::NotificationLevel::info, in.title, in.body,
                std::nullopt, std::string(to_text(in.kind)) + ":" + in.key});
     });
     return notification_list(req.db());
   }).summary = "알림 추가(새 판)";
  r.post("/notifications/read", [](Request& req, contract::MarkNotificationsRead in) {
     db::transaction(req.db(), [&](db::Db& db) { notifications::store::mark_read(db, in.ids); });
     return notification_list(req.db());
   }).summary = "알림 읽음";
  // A failed fetch is never the caller's error: the list comes back as it stands.
  r.post("/notifications/refresh", [&notices](Request& req) {
     notices.refresh(req.db());
     return notification_list(req.db());
   }).summary = "공지 새로 받기";
}

}  // namespace vl::api
