/*
 * Lists the fields of the health answer and of the error body, whose nullable detail is marked
 * required.
 */
#include "contracts/health.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(EngineHealth, VL_FIELD(status), VL_FIELD(version), VL_FIELD(pid));
VL_CONTRACT_DEFINE(ApiError, VL_FIELD(code), VL_FIELD(message), VL_FIELD(detail).required());

}  // namespace vl::contract
