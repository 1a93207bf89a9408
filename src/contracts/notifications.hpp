#pragma once
// Wire models of the in-app notification list.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/model.hpp"
#include "db/values.hpp"

namespace vl::contract {

struct NotificationItem {
  std::string id;
  db::NotificationKind kind = db::NotificationKind::update;
  db::NotificationLevel level = db::NotificationLevel::info;
  std::string title;
  std::string body;
  std::optional<std::string> link;
  std::string created_at;
  std::optional<std::string> read_at;  // null: unread
  VL_CONTRACT(NotificationItem);
};

struct NotificationList {
  std::vector<NotificationItem> items;
  std::int64_t unread = 0;  // in the whole list, not only the items
  VL_CONTRACT(NotificationList);
};

struct MarkNotificationsRead {
  std::optional<std::vector<std::string>> ids;  // absent or null: every unread one
  VL_CONTRACT(MarkNotificationsRead);
};

// The one kind the shell may add: notices and publish results come from the engine alone.
enum class ShellNotificationKind { update };

struct AddNotification {
  ShellNotificationKind kind = ShellNotificationKind::update;
  std::string title;
  std::string body;
  std::string key;  // for a new version, its number
  VL_CONTRACT(AddNotification);
};

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::ShellNotificationKind,
             {vl::contract::ShellNotificationKind::update, "update"});
