/*
 * Decides from the flagged gates, the mode and the visibility whether a post may leave, and throws
 * when it may not.
 */
#include "folders/release.hpp"

#include "core/errors.hpp"

namespace vl::folders {

void refuse_public_when_flagged(db::PublishMode mode, db::PostVisibility visibility,
                                const std::vector<db::GateId>& flagged) {
  std::vector<db::GateId> verification;
  for (const auto g : flagged) {
    if (is_verification_gate(g)) verification.push_back(g);
  }
  // Checked first and whatever the mode or visibility: the refusal below offers private or draft,
  // which a verification gate rules out too.
  if (!verification.empty()) {
    throw EngineError("folders.gate_blocks_all",
                      gate_labels(verification) +
                          "에 걸려 네이버에 올릴 수 없습니다. [열어서 고치기] 나 [다시 쓰기] 로 "
                          "고쳐 주세요.",
                      409);
  }
  // Other flagged gates stop only a public publish.
  if (!flagged.empty() && mode == db::PublishMode::publish &&
      visibility == db::PostVisibility::public_) {
    throw EngineError("folders.gate_blocks_public",
                      "품질 확인에 걸려 전체공개로는 올릴 수 없습니다 (" + gate_labels(flagged) +
                          "). 비공개나 임시저장은 됩니다.",
                      409);
  }
}

}  // namespace vl::folders
