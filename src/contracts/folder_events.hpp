#pragma once
// The data of one frame of the folder progress stream, and the phases a folder's progress bar is
// divided into.
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/model.hpp"
#include "db/values.hpp"

namespace vl::contract {

enum class FolderPhase { crawl, vision, writing, gates, publishing, done };

// Every member is written, absent ones as null. `untilPercent`, `expectedSeconds` and
// `promiseSeconds` are set only while the bar is to creep on its own through a phase.
struct FolderProgressEvent {
  std::string folder_id;
  db::FolderStatus status = db::FolderStatus::detected;
  std::optional<std::string> message;
  std::optional<FolderPhase> phase;
  std::optional<std::int64_t> percent;
  std::optional<std::int64_t> until_percent;
  std::optional<double> expected_seconds;
  std::optional<double> promise_seconds;
  std::optional<std::int64_t> wait_seconds;
  VL_CONTRACT(FolderProgressEvent);
};

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::FolderPhase, {vl::contract::FolderPhase::crawl, "crawl"},
             {vl::contract::FolderPhase::vision, "vision"},
             {vl::contract::FolderPhase::writing, "writing"},
             {vl::contract::FolderPhase::gates, "gates"},
             {vl::contract::FolderPhase::publishing, "publishing"},
             {vl::contract::FolderPhase::done, "done"});
