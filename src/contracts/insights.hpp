#pragma once
// Wire model of the operation alerts: what is falling behind right now.
#include <optional>
#include <string>

#include "contracts/model.hpp"

namespace vl::contract {

enum class AlertKind { stalled, first_post, overdue, no_schedule, ai_credits };

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::AlertKind, {vl::contract::AlertKind::stalled, "stalled"},
             {vl::contract::AlertKind::first_post, "first_post"},
             {vl::contract::AlertKind::overdue, "overdue"},
             {vl::contract::AlertKind::no_schedule, "no_schedule"},
             {vl::contract::AlertKind::ai_credits, "ai_credits"});

namespace vl::contract {

struct OperationAlert {
  AlertKind kind = AlertKind::stalled;
  std::string message;
  std::optional<std::string> detail;
  VL_CONTRACT(OperationAlert);
};

}  // namespace vl::contract
