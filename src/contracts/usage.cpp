/*
 * Lists the wire fields of token counts and dollar costs, with a summary holding per-model rows
 * beside its totals.
 */
#include "contracts/usage.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(TokenUsage, VL_FIELD(model), VL_FIELD(input_tokens), VL_FIELD(output_tokens),
                   VL_FIELD(cost_usd));
// Billed and list cost travel side by side, as they do in UsageSummary.
VL_CONTRACT_DEFINE(UsageByModel, VL_FIELD(model), VL_FIELD(input_tokens), VL_FIELD(output_tokens),
                   VL_FIELD(cost_usd), VL_FIELD(list_cost_usd), VL_FIELD(purposes), VL_FIELD(free));
VL_CONTRACT_DEFINE(UsageSummary, VL_FIELD(since), VL_FIELD(total_cost_usd),
                   VL_FIELD(total_list_cost_usd), VL_FIELD(by_model));

}  // namespace vl::contract
