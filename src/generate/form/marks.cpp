/*
 * Strips layout markers from a text in passes whose order matters: marker lines first, then
 * markers inside lines, then the surplus blank lines that the first two leave behind.
 */
#include "generate/form/marks.hpp"

#include "text/lines.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"

namespace vl::generate::form {
namespace {

struct MarkPatterns {
  text::Regex line_mark{R"(^\[(?:사진(?: [0-9]+장)?|지도|링크|동영상)\])"};
  text::Regex inline_mark{R"([ \t]*\[(?:사진(?: [0-9]+장)?|지도|링크|동영상)\])"};
  text::Regex blank_run{R"(\n{3,})"};
};

// Built on the first call and shared by later ones, so the expressions are compiled once.
const MarkPatterns& mark_patterns() {
  static const MarkPatterns patterns;
  return patterns;
}

}  // namespace

std::string drop_marks(std::string_view text) {
  const auto& p = mark_patterns();
  // Nearly every text carries no marker at all.
  if (text.find('[') == std::string_view::npos &&
      text.find(kClippedMark) == std::string_view::npos) {
    if (text.find("\n\n\n") == std::string_view::npos) return std::string(text::trim(text));
  }
  const auto kept =
      text::map_lines(text, [&p](std::string_view line) -> std::optional<std::string> {
        const auto t = text::trim(line);
        if (p.line_mark.search(t) || t == kClippedMark) return std::nullopt;
        return std::string(line);
      });
  const auto inline_free = p.inline_mark.replace_all(kept, "");
  // With its marker line gone, "a\n\n[사진]\n\nb" holds three line breaks in a row; this brings them
  // back to two.
  const auto tight = p.blank_run.replace_all(inline_free, "\n\n");
  return std::string(text::trim(tight));
}

}  // namespace vl::generate::form
