#pragma once
// The cost ledger's figures as the shell reads them.
#include <vector>

#include "contracts/usage.hpp"
#include "db/repo/ai_usage.hpp"

namespace vl::api {

contract::TokenUsage to_wire(const db::repo::ai_usage::ModelCost& cost);
contract::UsageSummary to_wire(const db::repo::ai_usage::Summary& summary);

}  // namespace vl::api
