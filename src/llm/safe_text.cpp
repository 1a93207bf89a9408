#include "llm/safe_text.hpp"

#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::llm {

namespace {
// Key prefixes of OpenAI ("sk-", "sk-proj-", "sk-ant-" of Anthropic), Google ("AIza") and two
// others seen in the wild ("xai-", "gsk_"), followed by at least 8 key characters.
const text::Regex& key_pattern() {
  static const text::Regex re(R"((?:sk-|AIza|xai-|gsk_)[A-Za-z0-9_\-]{8,})");
  return re;
}
}  // namespace

std::string mask_keys(std::string_view text) {
  return key_pattern().replace_all(text, "***");
}

std::string safe_reason(std::string_view text) {
  return std::string(text::cp_cut(mask_keys(text::collapse_space(text)), 200));
}

}  // namespace vl::llm
