#pragma once
// Wire models of the AI cost ledger. `costUsd` is what the owner is billed under the current
// Gemini plan; `listCostUsd` is the list price recorded at call time.
#include <cstdint>
#include <string>
#include <vector>

#include "contracts/model.hpp"

namespace vl::contract {

struct TokenUsage {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
  VL_CONTRACT(TokenUsage);
};

struct UsageByModel {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
  double list_cost_usd = 0.0;
  std::vector<std::string> purposes;
  bool free = false;
  VL_CONTRACT(UsageByModel);
};

struct UsageSummary {
  std::string since;
  double total_cost_usd = 0.0;
  double total_list_cost_usd = 0.0;
  std::vector<UsageByModel> by_model;
  VL_CONTRACT(UsageSummary);
};

}  // namespace vl::contract
