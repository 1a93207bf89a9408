/*
 * Flattens a message to plain text and picks the provider URLs out of the settings.
 */
#include "llm/client.hpp"

#include "core/config.hpp"

namespace vl::llm {

std::string Message::text() const {
  if (blocks.empty()) return content;
  std::string out;
  bool first = true;
  for (const auto& b : blocks) {
    if (b.kind != ContentBlock::Kind::text) continue;
    if (!first) out += '\n';
    out += b.text;
    first = false;
  }
  return out;
}

ProviderEndpoints endpoints_of(const Settings& settings) {
  // Positional: all three are strings, so a swapped order would still compile.
  return {settings.openai_base_url, settings.anthropic_base_url, settings.gemini_base_url};
}

}  // namespace vl::llm
