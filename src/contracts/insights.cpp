/*
 * Compiles the contract of an operation alert and of its list page.
 */
#include "contracts/insights.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(OperationAlert, VL_FIELD(kind), VL_FIELD(message), VL_FIELD(detail));
VL_CONTRACT_INSTANTIATE(Page<OperationAlert>);

}  // namespace vl::contract
