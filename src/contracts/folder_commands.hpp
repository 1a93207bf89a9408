#pragma once
// Wire models of the owner's commands on a folder.
#include <optional>
#include <string>

#include "contracts/model.hpp"
#include "db/values.hpp"

namespace vl::contract {

struct PublishFolderRequest {
  db::PublishMode mode = db::PublishMode::publish;
  db::PostVisibility visibility = db::PostVisibility::private_;
  std::optional<std::string> publish_at;  // ISO-8601 with its offset
  VL_CONTRACT(PublishFolderRequest);
};

struct FolderActionResponse {
  std::string folder_id;
  db::FolderStatus status = db::FolderStatus::ready;
  VL_CONTRACT(FolderActionResponse);
};

}  // namespace vl::contract
