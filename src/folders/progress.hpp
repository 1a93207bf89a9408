#pragma once
// Folder progress: the events the shell's progress bars are drawn from. Every stage of a folder's
// work reports through `emit`; the folder stream replays the same rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "db/values.hpp"

namespace vl::db {
class Db;
}

namespace vl::folders {

enum class Phase { crawl, vision, writing, gates, publishing, done };

// The phase's share of the bar starts here (0–100).
int start_percent(Phase phase);

// Appends one folder progress event and returns its id. Without a percent, a phase reports its
// start percent; a percent is clamped to 0–100. The payload holds `status`, then the members of
// `extra`, then `phase` and `percent`.
std::int64_t emit(db::Db& db, std::string_view folder_id, db::FolderStatus status,
                  std::string_view event_type, const std::optional<std::string>& message,
                  db::EventLevel level = db::EventLevel::info,
                  std::optional<Phase> phase = std::nullopt,
                  std::optional<int> percent = std::nullopt,
                  const nlohmann::ordered_json* extra = nullptr);

}  // namespace vl::folders

VL_ENUM_TEXT(vl::folders::Phase, {vl::folders::Phase::crawl, "crawl"},
             {vl::folders::Phase::vision, "vision"}, {vl::folders::Phase::writing, "writing"},
             {vl::folders::Phase::gates, "gates"}, {vl::folders::Phase::publishing, "publishing"},
             {vl::folders::Phase::done, "done"});
