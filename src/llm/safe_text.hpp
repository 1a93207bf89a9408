#pragma once
// Provider texts can carry the key ("Incorrect API key provided: sk-…"): nothing from a provider
// reaches a log, an error or a message without passing through here first.
#include <string>
#include <string_view>

namespace vl::llm {

// Every substring that looks like a provider key replaced by "***".
std::string mask_keys(std::string_view text);
// White space collapsed, keys masked, cut to 200 code points.
std::string safe_reason(std::string_view text);

}  // namespace vl::llm
