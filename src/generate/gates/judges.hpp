#pragma once
// The two gates that ask a model: spelling and grounding. A model's findings are noisy (the same
// post drew 0, 0 and 16 findings on three runs), so a finding counts only when a second answer
// repeats it; an answer that could not be read is no verdict, and a check without a verdict is
// never a pass. Judges only call the gateway: the caller records results and ledger rows.
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generate/gates/checks.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::generate::prompts {
class Library;
}

namespace vl::generate::gates {

inline constexpr std::array<std::string_view, 10> kFactKinds = {
    "area",     "hours",    "price",     "number",     "altered",
    "facility", "location", "procedure", "reputation", "generalization"};
inline constexpr std::chrono::seconds kJudgeTimeout{60};
inline constexpr int kJudgeMaxTokens = 3000;
inline constexpr std::size_t kShownSpelling = 3;
inline constexpr std::size_t kShownGrounding = 2;

// What the gateway was paid for one judge call.
struct JudgeCall {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
};

// The owner's learned voice, so that their habitual endings are not corrected.
struct Voice {
  std::string speech_level;
  std::vector<std::string> endings;
  std::vector<std::string> signature_phrases;
};

struct EvidenceItem {
  std::string document_title;
  std::string place;
  std::string text;
};

struct JudgeTools {
  llm::Gateway& gateway;
  prompts::Library& prompts;
};

struct JudgeOutcome {
  GateResult result;
  std::vector<JudgeCall> calls;
  // A failure (a gateway EngineError, or a broken prompt): the result is undecided, and the
  // caller raises this after recording.
  std::exception_ptr failure;
};

// `chain`: the model first, then its fallbacks. `markdown` is the sponsorship-free body.
JudgeOutcome check_spelling(JudgeTools tools, std::string_view post_id, std::string_view markdown,
                            const std::optional<Voice>& voice, const GateConfig& config,
                            const std::vector<std::string>& chain);
// Without evidence the gate fails at once, without a call.
JudgeOutcome check_grounding(JudgeTools tools, std::string_view post_id, std::string_view markdown,
                             const std::vector<EvidenceItem>& evidence, const GateConfig& config,
                             const std::vector<std::string>& chain);

// The prompt's `voice` value.
std::string voice_text(const std::optional<Voice>& voice);
// Numbered blocks "[n] (title · place)" and the text, white space collapsed and cut.
std::string evidence_text(const std::vector<EvidenceItem>& evidence, std::size_t cut);

struct Judged {
  JudgeOutcome spelling;
  JudgeOutcome grounding;
};
// Both judges side by side on threads of their own ("vl-gate-…"); returns when both are done.
Judged judge_both(JudgeTools tools, std::string_view post_id, std::string_view markdown,
                  const std::optional<Voice>& voice, const std::vector<EvidenceItem>& evidence,
                  const GateConfig& config, const std::vector<std::string>& chain);

}  // namespace vl::generate::gates
