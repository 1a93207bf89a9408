#include "llm/providers.hpp"

#include <array>
#include <utility>

#include "core/ascii.hpp"

namespace vl::llm {

std::string provider_of(std::string_view model) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> prefixes = {{
      {"text-embedding-", "openai"},
      {"gpt-", "openai"},
      {"o1", "openai"},
      {"o3", "openai"},
      {"claude-", "anthropic"},
      {"gemini/", "gemini"},
      {"gemini-", "gemini"},
  }};
  const std::string lower = ascii_lower(model);
  for (const auto& [prefix, provider] : prefixes) {
    if (lower.starts_with(prefix)) return std::string(provider);
  }
  if (const auto slash = lower.find('/'); slash != std::string::npos) {
    return lower.substr(0, slash);
  }
  return "openai";
}

std::string provider_label(std::string_view provider) {
  if (provider == "openai") return "OpenAI";
  if (provider == "anthropic") return "Anthropic(Claude)";
  if (provider == "gemini") return "Google Gemini";
  return std::string(provider);
}

}  // namespace vl::llm
