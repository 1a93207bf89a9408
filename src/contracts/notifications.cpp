#include "contracts/notifications.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(NotificationItem, VL_FIELD(id), VL_FIELD(kind), VL_FIELD(level), VL_FIELD(title),
                   VL_FIELD(body), VL_FIELD(link), VL_FIELD(created_at), VL_FIELD(read_at));
VL_CONTRACT_DEFINE(NotificationList, VL_FIELD(items), VL_FIELD(unread));
// The list never holds more than 200 rows, so no request names more.
VL_CONTRACT_DEFINE(MarkNotificationsRead, VL_FIELD(ids).max_items(200).max_len(64));
VL_CONTRACT_DEFINE(AddNotification, VL_FIELD(kind), VL_FIELD(title).min_len(1).max_len(60),
                   VL_FIELD(body).optional().max_len(400), VL_FIELD(key).min_len(1).max_len(64));

}  // namespace vl::contract
