#pragma once
#include "contracts/base.hpp"

namespace vl::contract {

struct EngineHealth {
  std::string status = "ok";
  std::string version;
  std::int64_t pid = 0;
  VL_CONTRACT(EngineHealth, VL_FIELD(status), VL_FIELD(version), VL_FIELD(pid));
};

// The body of every error response.
struct ApiError {
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  VL_CONTRACT(ApiError, VL_FIELD(code), VL_FIELD(message), VL_FIELD(detail).required());
};

}  // namespace vl::contract
