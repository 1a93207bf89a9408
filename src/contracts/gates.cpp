/*
 * Compiles the contract of a gate result and answers, for a gate id, which set it belongs to and
 * what label the owner reads.
 */
#include "contracts/gates.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(GateResult, VL_FIELD(gate), VL_FIELD(passed), VL_FIELD(message), VL_FIELD(value),
                   VL_FIELD(threshold), VL_FIELD(blocking), VL_FIELD(blocks_all), VL_FIELD(hits));

// facts is not in the set of is_blocking_gate, so a caller that wants both kinds must ask both
// functions.
bool is_verification_gate(db::GateId gate) {
  return gate == db::GateId::facts;
}

bool is_blocking_gate(db::GateId gate) {
  return gate == db::GateId::banned_terms || gate == db::GateId::disclosure;
}

std::string_view gate_label(db::GateId gate) {
  switch (gate) {
    case db::GateId::length:
      return "분량";
    case db::GateId::keyword_density:
      return "키워드 반복";
    case db::GateId::banned_terms:
      return "금칙어";
    case db::GateId::duplication:
      return "중복 문장";
    case db::GateId::spelling:
      return "맞춤법";
    case db::GateId::grounding:
      return "근거";
    case db::GateId::facts:
      return "사실 검증";
    case db::GateId::disclosure:
      return "협찬 표시";
  }
  // Reached only by a value outside the cases above; it shows the enum's own text.
  return to_text(gate);
}

std::string gate_labels(const std::vector<db::GateId>& gates) {
  std::string out;
  for (const auto g : gates) {
    // The separator goes before each label but the first: length and facts give "분량, 사실 검증", and
    // an empty list gives an empty string.
    if (!out.empty()) out += ", ";
    out += gate_label(g);
  }
  return out;
}

}  // namespace vl::contract
