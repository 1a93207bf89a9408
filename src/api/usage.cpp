/*
 * Turns the cost figures read from the database into the shapes the API answers with, copying each
 * value as it stands: the totals are not recomputed from the models.
 */
#include "api/usage.hpp"

namespace vl::api {

contract::TokenUsage to_wire(const db::repo::ai_usage::ModelCost& cost) {
  return {cost.model, cost.input_tokens, cost.output_tokens, cost.cost_usd};
}

contract::UsageSummary to_wire(const db::repo::ai_usage::Summary& summary) {
  contract::UsageSummary out;
  out.since = summary.since;
  out.total_cost_usd = summary.total_cost_usd;
  out.total_list_cost_usd = summary.total_list_cost_usd;
  out.by_model.reserve(summary.by_model.size());
  for (const auto& m : summary.by_model) {
    // Filled by position, so the order here must match the contract's field order.
    out.by_model.push_back({m.model, m.input_tokens, m.output_tokens, m.cost_usd, m.list_cost_usd,
                            m.purposes, m.free});
  }
  return out;
}

}  // namespace vl::api
