#pragma once
// Wire model of the AI-wait note that the shell polls while its long jobs run.
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/model.hpp"

namespace vl::contract {

enum class AiWaitKind { busy, rate_limit, switching };

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::AiWaitKind, {vl::contract::AiWaitKind::busy, "busy"},
             {vl::contract::AiWaitKind::rate_limit, "rate_limit"},
             {vl::contract::AiWaitKind::switching, "switching"});

namespace vl::contract {

struct AiWaitStatus {
  bool waiting = false;
  std::optional<AiWaitKind> kind;
  std::optional<std::string> message;
  std::int64_t attempt = 0;
  std::optional<std::string> since;
  VL_CONTRACT(AiWaitStatus);
};

}  // namespace vl::contract
