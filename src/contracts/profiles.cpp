/*
 * Lists the fields that form a stance profile's wire model, alone and in pages.
 */
#include "contracts/profiles.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(ProfileSummary, VL_FIELD(id), VL_FIELD(name), VL_FIELD(description),
                   VL_FIELD(audience));
VL_CONTRACT_INSTANTIATE(Page<ProfileSummary>);

}  // namespace vl::contract
