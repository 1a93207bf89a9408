/*
 * Lists the wire fields of the blog session status, the login calls and the browser slot, with
 * their limits.
 */
#include "contracts/publish.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(PublishQuota, VL_FIELD(used_today), VL_FIELD(daily_limit), VL_FIELD(enforced));
VL_CONTRACT_DEFINE(NaverSessionStatus, VL_FIELD(state), VL_FIELD(blog_id).required(),
                   VL_FIELD(expires_at).required(), VL_FIELD(checked_at), VL_FIELD(quota),
                   VL_FIELD(login_error).required());
VL_CONTRACT_DEFINE(OpenLoginResponse, VL_FIELD(state), VL_FIELD(blog_id).required());
// Only the size has limits; left and top may be negative, as on a monitor left of or above the
// primary one.
VL_CONTRACT_DEFINE(BrowserStageRequest, VL_FIELD(left), VL_FIELD(top),
                   VL_FIELD(width).minimum(400).maximum(10000),
                   VL_FIELD(height).minimum(300).maximum(10000));
VL_CONTRACT_DEFINE(SessionStatusQuery, VL_FIELD(check).optional());
VL_CONTRACT_DEFINE(LoginQuery, VL_FIELD(wait).optional());

}  // namespace vl::contract
