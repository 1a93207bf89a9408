#pragma once
// Which provider serves a model, decided from the model id alone so that no client has to be
// loaded or asked for the ids the engine knows.
#include <string>
#include <string_view>

namespace vl::llm {

// "openai", "anthropic", "gemini", the lower-cased part before a "/" for other prefixed ids, and
// "openai" for anything else.
std::string provider_of(std::string_view model);
// The name shown to the owner: "OpenAI", "Anthropic(Claude)", "Google Gemini"; others unchanged.
std::string provider_label(std::string_view provider);

}  // namespace vl::llm
