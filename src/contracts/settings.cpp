#include "contracts/settings.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(SetProviderKeysRequest, VL_FIELD(keys).max_len(1000));
VL_CONTRACT_DEFINE(SetProviderKeysResponse, VL_FIELD(configured_providers));
VL_CONTRACT_DEFINE(TestProviderKeyRequest, VL_FIELD(provider).max_len(100));
VL_CONTRACT_DEFINE(TestProviderKeyResponse, VL_FIELD(provider), VL_FIELD(ok), VL_FIELD(model),
                   VL_FIELD(message), VL_FIELD(error_code), VL_FIELD(cost_usd).optional());

}  // namespace vl::contract
