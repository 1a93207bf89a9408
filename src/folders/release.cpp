#include "folders/release.hpp"

#include "core/errors.hpp"

namespace vl::folders {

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
  return to_text(gate);
}

std::string gate_labels(const std::vector<db::GateId>& gates) {
  std::string out;
  for (const auto g : gates) {
    if (!out.empty()) out += ", ";
    out += gate_label(g);
  }
  return out;
}

void refuse_public_when_flagged(db::PublishMode mode, db::PostVisibility visibility,
                                const std::vector<db::GateId>& flagged) {
  std::vector<db::GateId> verification;
  for (const auto g : flagged) {
    if (is_verification_gate(g)) verification.push_back(g);
  }
  if (!verification.empty()) {
    throw EngineError("folders.gate_blocks_all",
                      gate_labels(verification) +
                          "에 걸려 네이버에 올릴 수 없습니다. [열어서 고치기] 나 [다시 쓰기] 로 "
                          "고쳐 주세요.",
                      409);
  }
  if (!flagged.empty() && mode == db::PublishMode::publish &&
      visibility == db::PostVisibility::public_) {
    throw EngineError("folders.gate_blocks_public",
                      "품질 확인에 걸려 전체공개로는 올릴 수 없습니다 (" + gate_labels(flagged) +
                          "). 비공개나 임시저장은 됩니다.",
                      409);
  }
}

}  // namespace vl::folders
