#pragma once
// The note that the AI is busy and the engine is retrying or switching models, so a long wait
// never looks like a frozen screen. Overload at a provider affects every job at once, hence one
// note for the whole engine, kept by its gateway.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "contracts/ai.hpp"
#include "core/clock.hpp"

namespace vl::llm {

class AiWait {
 public:
  // A note older than this is no longer reported.
  static constexpr std::chrono::seconds kStale{90};

  void note_retry(const std::string& provider_label, int attempt, bool rate_limited);
  void note_switch(const std::string& provider_label);
  void clear();
  contract::AiWaitStatus current(std::optional<SysTime> now = std::nullopt) const;

 private:
  struct Record {
    contract::AiWaitKind kind = contract::AiWaitKind::busy;
    std::string label;
    int attempt = 0;
    SysTime since;  // start of the waiting episode
    SysTime last;   // latest note
  };

  void note(contract::AiWaitKind kind, const std::string& label, int attempt);

  mutable std::mutex mutex_;
  std::optional<Record> record_;
};

}  // namespace vl::llm
