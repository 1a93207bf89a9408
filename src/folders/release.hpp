#pragma once
// The public-release rule: which failed quality gates keep a post off the blog, or off public
// view. One rule for every door a post leaves by, so the shell, the publish command and the
// publisher can never disagree.
#include <string>
#include <string_view>
#include <vector>

#include "db/values.hpp"

namespace vl::folders {

// A failed verification gate keeps the post off the blog in every form.
bool is_verification_gate(db::GateId gate);
// A failed blocking gate keeps the post from being shown to others.
bool is_blocking_gate(db::GateId gate);
// The name the owner sees.
std::string_view gate_label(db::GateId gate);
// Labels joined by ", ", in the order given.
std::string gate_labels(const std::vector<db::GateId>& gates);

// Throws EngineError 409 `folders.gate_blocks_all` or `folders.gate_blocks_public` when the
// flagged gates forbid finishing this way; returns quietly otherwise.
void refuse_public_when_flagged(db::PublishMode mode, db::PostVisibility visibility,
                                const std::vector<db::GateId>& flagged);

}  // namespace vl::folders
