#include "generate/form/visible.hpp"

#include "text/lines.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"

namespace vl::generate::form {
namespace {

struct VisiblePatterns {
  text::Regex link{R"(!?\[([^\]]*)\]\([^)]*\))"};
  // Horizontal white space only, so that a marker never swallows the line end after it.
  text::Regex heading{R"(^#{1,6}[^\S\r\n]+)"};
  text::Regex list{R"(^(?:[-*+]|\d{1,3}\.)[^\S\r\n]+)"};
};

const VisiblePatterns& visible_patterns() {
  static const VisiblePatterns patterns;
  return patterns;
}

bool is_table_row(std::string_view line) {
  const auto t = text::trim(line);
  return t.size() >= 2 && t.front() == '|' && t.back() == '|';
}

// Items of "#" and non-blank characters, separated by blanks or tabs.
bool is_tag_line(std::string_view line) {
  bool any = false;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i == line.size()) break;
    if (line[i] != '#') return false;
    const auto start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    const auto item = line.substr(start, i - start);
    if (item.size() < 2 || text::is_blank(item.substr(1))) return false;
    any = true;
  }
  return any;
}

}  // namespace

std::string visible_text(std::string_view markdown) {
  const auto& p = visible_patterns();
  const std::string linked = markdown.find('[') == std::string_view::npos
                                 ? std::string(markdown)
                                 : p.link.replace_all(markdown, [](const text::Match& m) {
                                     return std::string(m.text(1));
                                   });
  return text::map_lines(linked, [&p](std::string_view line) -> std::optional<std::string> {
    if (is_table_row(line) || is_tag_line(line)) return std::nullopt;
    // Only a line that opens with a marker sign can lose anything.
    const char c = line.empty() ? '\0' : line.front();
    if (c != '#' && c != '-' && c != '*' && c != '+' && !(c >= '0' && c <= '9')) {
      return std::string(line);
    }
    return p.list.replace_all(p.heading.replace_all(line, ""), "");
  });
}

}  // namespace vl::generate::form
