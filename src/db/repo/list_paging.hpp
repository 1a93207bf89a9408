#pragma once
// Paging the long lists (folders, posts) without walking what the page skips. Their totals are
// kept per status by the schema's triggers, and knowing the total lets a page be read from
// whichever end of the list's index is nearer: the last page of ten years costs what the first
// does.
#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.hpp"

namespace vl::db::repo::paging {

// How many rows a list shows: all statuses, or one. `list` is "folders" or "posts".
std::int64_t kept_total(Db& db, std::string_view list, std::optional<std::string_view> status);

// Which rows to read for `limit` rows from `offset` of a list of `total` rows, newest first.
struct Window {
  std::int64_t limit = 0;    // 0: the page is past the end, read nothing
  std::int64_t offset = 0;   // counted from the end read
  bool from_oldest = false;  // read oldest first; the page is then put back newest first
};
Window window(std::int64_t total, std::int64_t limit, std::int64_t offset);

}  // namespace vl::db::repo::paging
