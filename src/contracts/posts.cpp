#include "contracts/posts.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(PostTypeItem, VL_FIELD(id), VL_FIELD(name), VL_FIELD(description));
VL_CONTRACT_INSTANTIATE(Page<PostTypeItem>);

}  // namespace vl::contract
