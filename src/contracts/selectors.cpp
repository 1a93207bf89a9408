/*
 * Lists the fields of the wire model for downloaded selector packs.
 */
#include "contracts/selectors.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(SelectorUpdates, VL_FIELD(downloaded), VL_FIELD(removed));

}  // namespace vl::contract
