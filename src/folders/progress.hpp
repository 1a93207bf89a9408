#pragma once
// Folder progress: the events the shell's progress bars are drawn from. Every stage of a folder's
// work reports through `emit`; the folder stream replays the same rows through
// `to_progress_event`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "contracts/folder_events.hpp"
#include "db/values.hpp"

namespace vl::db {
class Db;
namespace repo {
struct EventRecord;
}
}  // namespace vl::db

namespace vl::folders {

using Phase = contract::FolderPhase;

// The phase's share of the bar starts here (0–100).
int start_percent(Phase phase);
// The phase's share of the bar: the next phase's start minus its own (0 for done).
int span_of(Phase phase);

// Appends one folder progress event and returns its id. Without a percent, a phase reports its
// start percent; a percent is clamped to 0–100. The payload holds `status`, then the members of
// `extra`, then `phase` and `percent`.
std::int64_t emit(db::Db& db, std::string_view folder_id, db::FolderStatus status,
                  std::string_view event_type, const std::optional<std::string>& message,
                  db::EventLevel level = db::EventLevel::info,
                  std::optional<Phase> phase = std::nullopt,
                  std::optional<int> percent = std::nullopt,
                  const nlohmann::ordered_json* extra = nullptr);

// The frame data of a stored folder event; nothing for a record without a folder id or without a
// known folder status in its payload (the stream skips those). The status comes from the payload,
// so a replayed event shows the status of its own time.
std::optional<contract::FolderProgressEvent> to_progress_event(const db::repo::EventRecord& record);

// During vision the bar moves by real progress: from the vision start to the writing start as
// photos are done (halves to even); the vision start while there is nothing to count.
int vision_percent(int done, int total);
// Seconds promised to the owner for looking at `count` photos: whole minutes, at least one.
std::int64_t vision_promise(int count);
// "N분 안": the promise in whole minutes, rounded up, at least 1.
std::string promise_text(std::int64_t seconds);

}  // namespace vl::folders
