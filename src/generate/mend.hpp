#pragma once
// The targeted rewrite: only the paragraphs holding flagged pieces go to the model, its answers
// are put back by code, and numbers that stay unsupported take their paragraph with them. A
// failed mend is never a wall: the body is kept and the gates decide.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/facts.hpp"
#include "generate/form/mend.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::generate::prompts {
class Library;
}

namespace vl::generate::mend {

struct Mended {
  std::string markdown;
  std::size_t changed = 0;  // paragraphs replaced or removed
  // Of the model call; empty and zero when none was made.
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
  bool called() const { return !model.empty(); }
};

// The writing chain: the first model, then its fallbacks.
struct Chain {
  std::string model;
  std::vector<std::string> fallbacks;
};

// What the mender needs, made at start and handed down.
struct MendTools {
  llm::Gateway& gateway;
  prompts::Library& prompts;
};

// One model call over the chosen paragraphs (none, or more than 12, make no call and change
// nothing). Gateway failures propagate.
Mended rewrite(MendTools tools, std::string_view markdown, const form::MendAsk& ask,
               const Chain& chain);

// The last resort for numbers still unsupported; logs what it deleted.
Mended drop(std::string_view markdown, const std::vector<std::string>& numbers);

// After the gates: rewrite the flagged paragraphs (a failure is logged and the body kept), check
// the numbers again on the result, and delete the paragraphs that still hold unsupported ones.
Mended mend_flagged(MendTools tools, std::string_view markdown, const form::MendAsk& ask,
                    const form::Known& known, const Chain& chain);

// After writing: tone down the clichés found (a failure is logged and the body kept).
Mended polish_cliches(MendTools tools, std::string_view markdown,
                      const std::vector<std::string>& cliches, const Chain& chain);

}  // namespace vl::generate::mend
