#pragma once
// Quality gate results as the review screen reads them, and the gate sets every door a post
// leaves by must agree on.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/model.hpp"
#include "db/values.hpp"

namespace vl::contract {

struct GateResult {
  db::GateId gate = db::GateId::length;
  bool passed = false;
  std::string message;
  std::optional<double> value;  // absent when the gate reached no verdict
  std::optional<double> threshold;
  bool blocking = false;          // set when read back: a blocking or verification gate
  bool blocks_all = false;        // set when read back: a verification gate
  std::vector<std::string> hits;  // the offending pieces, exactly as they stand in the post
  VL_CONTRACT(GateResult);
};

// A failed verification gate keeps the post off the blog in every form.
bool is_verification_gate(db::GateId gate);
// A failed blocking gate keeps the post from being shown to others.
bool is_blocking_gate(db::GateId gate);
// The name the owner sees.
std::string_view gate_label(db::GateId gate);
// Labels joined by ", ", in the order given.
std::string gate_labels(const std::vector<db::GateId>& gates);

}  // namespace vl::contract
