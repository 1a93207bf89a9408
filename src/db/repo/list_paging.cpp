/*
 * Totals come from the trigger-kept list_counts, and a page request becomes the shorter index
 * walk.
 */
#include "db/repo/list_paging.hpp"

#include <algorithm>

namespace vl::db::repo::paging {

std::int64_t kept_total(Db& db, std::string_view list, std::optional<std::string_view> status) {
  if (status) {
    return db
        .scalar<std::optional<std::int64_t>>(
            "SELECT n FROM list_counts WHERE list = ? AND status = ?", {list, *status})
        .value_or(0);
  }
  return db.scalar<std::int64_t>("SELECT COALESCE(SUM(n), 0) FROM list_counts WHERE list = ?",
                                 {list});
}

Window window(std::int64_t total, std::int64_t limit, std::int64_t offset) {
  if (limit <= 0 || offset < 0 || offset >= total) return {};
  // Capping limit at total keeps a huge limit from overflowing the sum.
  const std::int64_t end = std::min(total, offset + std::min(limit, total));
  const std::int64_t count = end - offset;
  const std::int64_t after = total - end;  // rows older than the page
  // Total 100, limit 10, offset 85: end is 95 and after is 5, giving {10, 5, true}.
  if (after < offset) return {count, after, true};
  return {count, offset, false};
}

}  // namespace vl::db::repo::paging
