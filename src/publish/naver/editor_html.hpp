#pragma once
// A post's Markdown as the restricted HTML the blog editor takes by paste, and the plan of the
// images it asks for. The HTML carries plain semantic tags only: the editor maps a pasted h2 or p
// to its own sizes, while its internal class names change between releases. Images never go into
// the HTML (the editor takes none by paste); they are pulled out into the plan, each with the
// block it belongs after. The owner can edit the body, so nothing but a fixed set of tags and one
// attribute can come out.
#include <string>
#include <string_view>
#include <vector>

namespace vl::publish::naver::editor_html {

// The separator block: the editor shows it as an empty paragraph.
inline constexpr std::string_view kBlank = "<p><br></p>";

struct ImagePlacement {
  int index = 0;         // in Markdown order, from 0
  std::string source;    // the address as written; later the resolved file
  std::string alt;       // the caption, trimmed
  std::string origin;    // the address as written, kept when `source` is resolved
  int after_block = -1;  // the emitted block it follows (separators count); -1: before the first
};

struct SeDocument {
  std::string html;
  std::vector<ImagePlacement> images;
  int expected_paragraphs = 0;
  int expected_headings = 0;
  std::vector<std::string> dropped;  // what could not be carried over, each once, first seen first
  std::vector<std::string> blocks;   // the emitted blocks, separators included; `html` joined
};

SeDocument convert(std::string_view markdown);

struct ClipboardEntry {
  std::string mime;
  std::string data;
};
// "text/html" with the HTML, and "text/plain" with each block's text (tags removed, entities
// decoded), one line feed between blocks, so the text survives an editor that cannot read HTML.
std::vector<ClipboardEntry> as_clipboard_payload(const SeDocument& document);

// Blank as the editor sees it: Unicode white space, and the zero-width space and byte-order mark
// it leaves in empty paragraphs.
bool is_blank(std::string_view text);
// A link target kept in the editor: trimmed and without regard to case, it begins with
// "http://", "https://", "mailto:" or "/".
bool is_safe_target(std::string_view target);

}  // namespace vl::publish::naver::editor_html
