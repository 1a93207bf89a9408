/*
 * Registers the wire fields of the AI-wait status, with only attempt marked optional.
 */
#include "contracts/ai.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(AiWaitStatus, VL_FIELD(waiting), VL_FIELD(kind), VL_FIELD(message),
                   VL_FIELD(attempt).optional(), VL_FIELD(since));

}  // namespace vl::contract
