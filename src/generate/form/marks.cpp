#include "generate/form/marks.hpp"

#include "text/regex.hpp"
#include "text/space.hpp"

namespace vl::generate::form {
namespace {

struct MarkPatterns {
  text::Regex line_mark{R"(^\[(?:사진(?: [0-9]+장)?|지도|링크|동영상)\])"};
  text::Regex inline_mark{R"([ \t]*\[(?:사진(?: [0-9]+장)?|지도|링크|동영상)\])"};
  text::Regex blank_run{R"(\n{3,})"};
};

const MarkPatterns& mark_patterns() {
  static const MarkPatterns patterns;
  return patterns;
}

}  // namespace

std::string drop_marks(std::string_view text) {
  const auto& p = mark_patterns();
  std::string kept;
  kept.reserve(text.size());
  std::string_view rest = text;
  bool first = true;
  while (true) {
    const auto nl = rest.find('\n');
    const auto line = rest.substr(0, nl);
    const auto t = text::trim(line);
    if (!p.line_mark.search(t) && t != kClippedMark) {
      if (!first) kept += '\n';
      first = false;
      kept += line;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  const auto inline_free = p.inline_mark.replace_all(kept, "");
  const auto tight = p.blank_run.replace_all(inline_free, "\n\n");
  return std::string(text::trim(tight));
}

}  // namespace vl::generate::form
