/*
 * Turns a post's Markdown into tagged HTML blocks plus a separate list of image placements, and
 * can offer the same blocks as a clipboard payload. convert gives non-blank text to a one-use
 * Converter, which walks the top-level blocks of the parse tree. Block conversion asks the inline
 * functions for HTML, and these also record images and dropped labels in the shared document as
 * they go. Blocks enter that document through emit, so image positions and the paragraph count
 * depend on the order of those calls; the full HTML is joined from the blocks at the end.
 */
#include "publish/naver/editor_html.hpp"

#include "core/log.hpp"
#include "text/html.hpp"
#include "text/markdown.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::publish::naver::editor_html {

namespace {

constexpr log::Logger editor_html_log("vellora.publish");

namespace md = text::markdown;
using md::Kind;
using md::Node;

// Everything from "<" to the next ">" taken out.
std::string without_tags(std::string_view html) {
  std::string out;
  bool in_tag = false;
  for (const char c : html) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>' && in_tag) {
      // A ">" outside a tag is ordinary text and is kept, so "a > b" comes through whole, while a
      // "<" that is never closed swallows the rest.
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

// Decodes in one pass from left to right and never looks at its own output again: "&amp;lt;"
// becomes "&lt;", not "<". Entities other than these four are copied as they stand.
std::string decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, ch] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                     {"&lt;", '<'},
                                     {"&gt;", '>'},
                                     {"&quot;", '"'}}) {
      if (s.substr(i, entity.size()) == entity) {
        out += ch;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

class Converter {
 public:
  SeDocument run(std::string_view markdown) {
    const Node root = md::parse(markdown);
    for (const Node& block : root.children) convert_block(block);
    for (const auto& b : doc_.blocks) doc_.html += b;
    if (!doc_.dropped.empty()) {
      std::string labels;
      for (const auto& d : doc_.dropped) labels += (labels.empty() ? "" : ", ") + d;
      editor_html_log.info("변환에서 떨어진 요소", {{"labels", labels}});
    }
    // The document is a member, so it needs an explicit move; the converter is spent afterwards
    // and must not run again.
    return std::move(doc_);
  }

 private:
  void drop(std::string_view label) {
    for (const auto& d : doc_.dropped) {
      if (d == label) return;
    }
    doc_.dropped.emplace_back(label);
  }

  // Puts a separator before every block but the first and counts it as a paragraph. Callers add
  // their own block's count: two plain paragraphs give three blocks and a count of 3.
  void emit(std::string block) {
    if (!doc_.blocks.empty()) {
      doc_.blocks.emplace_back(kBlank);
      ++doc_.expected_paragraphs;
    }
    doc_.blocks.push_back(std::move(block));
  }

  void plan_image(const Node& image) {
    const std::string address(text::trim(image.url));
    if (address.empty()) {
      drop("주소 없는 이미지");
      // An image without an address gets no placement, but images nested in its description may
      // have one, so they are still searched.
      images_within(image);
      return;
    }
    ImagePlacement p;
    p.index = static_cast<int>(doc_.images.size());
    p.source = address;
    p.origin = address;
    std::string caption;
    for (const Node& c : image.children) caption += md::plain_text(c);
    p.alt = std::string(text::trim(caption));
    // The last block emitted so far: with three blocks it is 2, with none -1. Inline content is
    // converted before its own block is emitted, so an image in a paragraph points at the block
    // before that paragraph.
    p.after_block = static_cast<int>(doc_.blocks.size()) - 1;
    doc_.images.push_back(std::move(p));
    // Runs after the push, so that the outer image takes the lower index and nested ones follow
    // it.
    images_within(image);
  }

  // A photo inside another's description follows it rather than being lost.
  void images_within(const Node& n) {
    for (const Node& c : n.children) {
      if (c.kind == Kind::image) {
        plan_image(c);
      } else {
        images_within(c);
      }
    }
  }

  // `line_ends`: soft breaks as line feeds, for blocks cut into one paragraph per line.
  std::string inline_html(const Node& node, bool line_ends = false) {
    std::string out;
    for (const Node& c : node.children) out += inline_node(c, line_ends);
    return out;
  }

  std::string inline_node(const Node& n, bool line_ends) {
    switch (n.kind) {
      case Kind::text:
      case Kind::code:
        return text::escape_html(n.literal);
      case Kind::soft_break:
        return line_ends ? "\n" : " ";
      case Kind::line_break:
        return line_ends ? "\n" : "<br>";
      case Kind::strong:
        return "<strong>" + inline_html(n, line_ends) + "</strong>";
      case Kind::emphasis:
        return "<em>" + inline_html(n, line_ends) + "</em>";
      case Kind::strikethrough:
        return "<s>" + inline_html(n, line_ends) + "</s>";
      case Kind::link:
        if (is_safe_target(n.url)) {
          return "<a href=\"" + text::escape_html_attribute(text::trim(n.url)) + "\">" +
                 inline_html(n, line_ends) + "</a>";
        }
        drop("안전하지 않은 링크");
        // The label survives as ordinary text; only the link around it goes.
        return inline_html(n, line_ends);
      case Kind::html_inline:
        drop("원시 HTML");
        return {};
      case Kind::image:
        plan_image(n);
        // Leaves no trace in the HTML, so a paragraph holding just images turns out blank and
        // convert_block emits nothing for it, while the placements stay recorded.
        return {};
      default:
        return text::escape_html(md::plain_text(n));
    }
  }

  // The paragraphs and headings inside a list or quote, at any depth, in order.
  void lines_within(const Node& n, std::vector<std::string>& out, bool split) {
    for (const Node& c : n.children) {
      if (c.kind == Kind::paragraph || c.kind == Kind::heading) {
        const std::string html = inline_html(c, split);
        if (!split) {
          // Blank entries are left out here because callers count paragraphs by the size of this
          // list.
          if (!is_blank(without_tags(html))) out.push_back(html);
          continue;
        }
        for (const auto line : text::split_lines(html)) {
          if (!is_blank(without_tags(line))) out.emplace_back(line);
        }
      } else {
        lines_within(c, out, split);
      }
    }
  }

  void convert_block(const Node& n) {
    switch (n.kind) {
      case Kind::heading: {
        // Levels 1 and 2 share h2, and level 3 and deeper share h3.
        const char* tag = n.level <= 2 ? "h2" : "h3";
        emit(std::string("<") + tag + ">" + inline_html(n) + "</" + tag + ">");
        ++doc_.expected_headings;
        return;
      }
      case Kind::paragraph: {
        const std::string html = inline_html(n);
        if (is_blank(without_tags(html))) return;
        emit("<p>" + html + "</p>");
        ++doc_.expected_paragraphs;
        return;
      }
      case Kind::list: {
        // Nested lists are flattened: the editor's lists have one level.
        std::vector<std::string> items;
        lines_within(n, items, false);
        if (items.empty()) return;
        const char* tag = n.ordered ? "ol" : "ul";
        std::string html = std::string("<") + tag + ">";
        for (const auto& item : items) html += "<li>" + item + "</li>";
        emit(html + "</" + tag + ">");
        // One paragraph per item: a three-item list after another block adds 4 in all, 1 for the
        // separator in emit and 3 here.
        doc_.expected_paragraphs += static_cast<int>(items.size());
        return;
      }
      case Kind::quote: {
        std::vector<std::string> lines;
        lines_within(n, lines, true);
        if (lines.empty()) return;
        std::string html = "<blockquote>";
        for (const auto& line : lines) html += "<p>" + line + "</p>";
        emit(html + "</blockquote>");
        doc_.expected_paragraphs += static_cast<int>(lines.size());
        return;
      }
      case Kind::table: {
        std::string html = "<table><tbody>";
        for (const Node& row : n.children) {
          html += "<tr>";
          const char* cell = row.header ? "th" : "td";
          for (const Node& c : row.children) {
            html += std::string("<") + cell + ">" + inline_html(c) + "</" + cell + ">";
          }
          html += "</tr>";
        }
        emit(html + "</tbody></table>");
        // A whole table counts as one paragraph, whatever its number of cells.
        ++doc_.expected_paragraphs;
        return;
      }
      case Kind::code_block:
        // Just the formatting is reported as lost: each non-blank line becomes a paragraph block
        // of its own, so two lines at the start of a post give two blocks, a separator and a count
        // of 3.
        drop("코드 블록 서식");
        for (const auto line : text::split_lines(n.literal)) {
          if (is_blank(line)) continue;
          emit("<p>" + text::escape_html(line) + "</p>");
          ++doc_.expected_paragraphs;
        }
        return;
      case Kind::divider:
        drop("구분선");
        return;
      case Kind::html_block:
        drop("원시 HTML");
        return;
      default:
        return;
    }
  }

  SeDocument doc_;
};

}  // namespace

// Works by code point because both extra characters take several bytes in UTF-8 and neither is
// Unicode white space. An empty string is blank.
bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode(s, i);
    if (!text::is_space(d.cp) && d.cp != 0x200B && d.cp != 0xFEFF) return false;
    i += d.len;
  }
  return true;
}

bool is_safe_target(std::string_view target) {
  const std::string t = text::to_lower(text::trim(target));
  // An empty target is refused, as is a bare "page.html" or "#top"; inline_node then keeps the
  // label alone.
  if (t.empty()) return false;
  return t.starts_with("http://") || t.starts_with("https://") || t.starts_with("mailto:") ||
         t.starts_with("/");
}

SeDocument convert(std::string_view markdown) {
  if (text::is_blank(markdown)) return {};
  return Converter().run(markdown);
}

std::vector<ClipboardEntry> as_clipboard_payload(const SeDocument& document) {
  std::string plain;
  for (std::size_t i = 0; i < document.blocks.size(); ++i) {
    if (i) plain += '\n';
    // Tags go before entities are decoded; the other way round, an escaped "&lt;b&gt;" in the text
    // would turn into a tag and vanish. A separator block becomes an empty line, so "a" and "b"
    // give "a", an empty line, "b".
    plain += decoded(without_tags(document.blocks[i]));
  }
  return {{"text/html", document.html}, {"text/plain", plain}};
}

}  // namespace vl::publish::naver::editor_html
