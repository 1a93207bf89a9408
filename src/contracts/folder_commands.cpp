/*
 * Ties the publish command on a folder and the answer to it to their wire fields.
 */
#include "contracts/folder_commands.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(PublishFolderRequest, VL_FIELD(mode).optional(),
                   VL_FIELD(visibility).optional(), VL_FIELD(publish_at).max_len(64));
VL_CONTRACT_DEFINE(FolderActionResponse, VL_FIELD(folder_id), VL_FIELD(status));

}  // namespace vl::contract
