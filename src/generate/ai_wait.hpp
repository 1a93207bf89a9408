#pragma once
// One process-wide note that the AI is busy and the engine is retrying or switching models, so a
// long wait never looks like a frozen screen. Overload at a provider affects every job at once,
// hence one note for the whole engine.
#include <chrono>
#include <optional>
#include <string>

#include "contracts/ai.hpp"
#include "core/clock.hpp"

namespace vl::generate::ai_wait {

// A note older than this is no longer reported.
inline constexpr std::chrono::seconds kStale{90};

void note_retry(const std::string& provider_label, int attempt, bool rate_limited);
void note_switch(const std::string& provider_label);
void clear();
contract::AiWaitStatus current(std::optional<SysTime> now = std::nullopt);

}  // namespace vl::generate::ai_wait
