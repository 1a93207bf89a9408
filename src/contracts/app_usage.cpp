/*
 * Registers the usage models' fields with the contract layer.
 */
#include "contracts/app_usage.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(UsageDay, VL_FIELD(d), VL_FIELD(c));
VL_CONTRACT_DEFINE(UsagePayload, VL_FIELD(v), VL_FIELD(days));
VL_CONTRACT_DEFINE(UsagePending, VL_FIELD(payload));
// Exactly 10 code points, as YYYY-MM-DD has; only the length is limited here.
VL_CONTRACT_DEFINE(UsageAckRequest, VL_FIELD(day).min_len(10).max_len(10));
VL_CONTRACT_DEFINE(UsageAckResponse, VL_FIELD(removed));

}  // namespace vl::contract
