#pragma once
// Wire models of the engine's health and of every error answer.
#include <cstdint>
#include <optional>
#include <string>

#include "contracts/model.hpp"

namespace vl::contract {

struct EngineHealth {
  std::string status = "ok";
  std::string version;
  std::int64_t pid = 0;
  VL_CONTRACT(EngineHealth);
};

// The body of every error response.
struct ApiError {
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  VL_CONTRACT(ApiError);
};

}  // namespace vl::contract
