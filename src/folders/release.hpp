#pragma once
// The public-release rule: which failed quality gates keep a post off the blog, or off public
// view. One rule for every door a post leaves by, so the shell, the publish command and the
// publisher can never disagree.
#include <string>
#include <string_view>
#include <vector>

#include "contracts/gates.hpp"
#include "db/values.hpp"

namespace vl::folders {

using contract::gate_label;
using contract::gate_labels;
using contract::is_blocking_gate;
using contract::is_verification_gate;

// Throws EngineError 409 `folders.gate_blocks_all` or `folders.gate_blocks_public` when the
// flagged gates forbid finishing this way; returns quietly otherwise.
void refuse_public_when_flagged(db::PublishMode mode, db::PostVisibility visibility,
                                const std::vector<db::GateId>& flagged);

}  // namespace vl::folders
