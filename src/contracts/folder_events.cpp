/*
 * Holds the field list of one folder progress frame.
 */
#include "contracts/folder_events.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

// The seven std::optional members are the ones marked required, so that an absent one still
// appears as null.
VL_CONTRACT_DEFINE(FolderProgressEvent, VL_FIELD(folder_id), VL_FIELD(status),
                   VL_FIELD(message).required(), VL_FIELD(phase).required(),
                   VL_FIELD(percent).required(), VL_FIELD(until_percent).required(),
                   VL_FIELD(expected_seconds).required(), VL_FIELD(promise_seconds).required(),
                   VL_FIELD(wait_seconds).required());

}  // namespace vl::contract
