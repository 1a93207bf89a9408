#pragma once
// The place facts a folder's post is grounded on: at most one snapshot per folder.
#include <optional>
#include <string_view>

#include "contracts/folders.hpp"
#include "db/connection.hpp"

namespace vl::db::repo::place_snapshots {

// Inserts or replaces the folder's snapshot, stamped now; the directions text is not kept.
void save(Db& db, const contract::PlaceSnapshot& snapshot);
std::optional<contract::PlaceSnapshot> get(Db& db, std::string_view folder_id);

}  // namespace vl::db::repo::place_snapshots
