#pragma once
// Wire models of the daily usage counts the shell collects and acknowledges.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/model.hpp"

namespace vl::contract {

struct UsageDay {
  std::string d;                          // "YYYY-MM-DD", a Korean calendar day
  std::map<std::string, std::int64_t> c;  // event → count
  VL_CONTRACT(UsageDay);
};

struct UsagePayload {
  std::int64_t v = 1;
  std::vector<UsageDay> days;  // oldest first
  VL_CONTRACT(UsagePayload);
};

struct UsagePending {
  std::optional<UsagePayload> payload;
  VL_CONTRACT(UsagePending);
};

struct UsageAckRequest {
  std::string day;
  VL_CONTRACT(UsageAckRequest);
};

struct UsageAckResponse {
  std::int64_t removed = 0;
  VL_CONTRACT(UsageAckResponse);
};

}  // namespace vl::contract
