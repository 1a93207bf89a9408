/*
 * Parses Markdown with cmark-gfm and copies the library's tree into Node values that own their
 * strings, so nothing of the library outlives parse(). The copy follows the library's iterator
 * with a stack of open nodes instead of recursion, and is_leaf() decides whether a node opens a
 * level. plain_text() and images() then walk the finished tree recursively, relying on the depth
 * limit parse() applied.
 */
#include "text/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace vl::text::markdown {

namespace {

using ParserPtr = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
using NodePtr = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;
using IterPtr = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

// The library keeps its extensions in a process-wide registry, filled once.
void register_extensions() {
  static std::once_flag once;
  // Parsers may be made on several threads at once; late callers wait here until the registry is
  // filled.
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

std::string text_of(const char* s) {
  // Building a std::string from a null pointer is undefined, so null becomes empty text.
  return s ? std::string(s) : std::string();
}

Kind kind_of(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_DOCUMENT:
      return Kind::document;
    case CMARK_NODE_PARAGRAPH:
      return Kind::paragraph;
    case CMARK_NODE_HEADING:
      return Kind::heading;
    case CMARK_NODE_BLOCK_QUOTE:
      return Kind::quote;
    case CMARK_NODE_LIST:
      return Kind::list;
    case CMARK_NODE_ITEM:
      return Kind::item;
    case CMARK_NODE_CODE_BLOCK:
      return Kind::code_block;
    case CMARK_NODE_HTML_BLOCK:
      return Kind::html_block;
    case CMARK_NODE_THEMATIC_BREAK:
      return Kind::divider;
    case CMARK_NODE_TEXT:
      return Kind::text;
    case CMARK_NODE_SOFTBREAK:
      return Kind::soft_break;
    case CMARK_NODE_LINEBREAK:
      return Kind::line_break;
    case CMARK_NODE_CODE:
      return Kind::code;
    case CMARK_NODE_HTML_INLINE:
      return Kind::html_inline;
    case CMARK_NODE_EMPH:
      return Kind::emphasis;
    case CMARK_NODE_STRONG:
      return Kind::strong;
    case CMARK_NODE_LINK:
      return Kind::link;
    case CMARK_NODE_IMAGE:
      return Kind::image;
    default:
      break;
  }
  // The extensions' node types are numbered at registration; their names are fixed.
  const std::string name = text_of(cmark_node_get_type_string(node));
  if (name == "table") return Kind::table;
  // Both names become one kind; node_of() keeps the difference in `header`.
  if (name == "table_row" || name == "table_header") return Kind::table_row;
  if (name == "table_cell") return Kind::table_cell;
  if (name == "strikethrough") return Kind::strikethrough;
  return Kind::other;
}

Node node_of(cmark_node* node) {
  Node n;
  n.kind = kind_of(node);
  switch (n.kind) {
    case Kind::text:
    case Kind::code:
    case Kind::html_inline:
    case Kind::html_block:
      n.literal = text_of(cmark_node_get_literal(node));
      break;
    case Kind::code_block:
      n.literal = text_of(cmark_node_get_literal(node));
      n.info = text_of(cmark_node_get_fence_info(node));
      break;
    case Kind::heading:
      n.level = cmark_node_get_heading_level(node);
      break;
    case Kind::list:
      n.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
      n.start = n.ordered ? cmark_node_get_list_start(node) : 0;
      break;
    case Kind::link:
    case Kind::image:
      n.url = text_of(cmark_node_get_url(node));
      n.title = text_of(cmark_node_get_title(node));
      break;
    case Kind::table_row:
      n.header = cmark_gfm_extensions_get_table_row_is_header(node) != 0;
      break;
    default:
      break;
  }
  return n;
}

// The kinds the library's iterator only enters; it enters and leaves every other node, empty or
// not.
bool is_leaf(Kind kind) {
  switch (kind) {
    // This list must match the library's own leaves: a leaf missing here would be pushed by
    // parse() and, with no exit event to pop it, would take its following siblings as children.
    case Kind::text:
    case Kind::code:
    case Kind::html_inline:
    case Kind::html_block:
    case Kind::code_block:
    case Kind::soft_break:
    case Kind::line_break:
    case Kind::divider:
      return true;
    default:
      return false;
  }
}

void collect_text(const Node& node, std::string& out) {
  // Depth is bounded by kMaxDepth, so plain recursion is safe here.
  switch (node.kind) {
    case Kind::text:
    case Kind::code:
      out += node.literal;
      return;
    case Kind::soft_break:
      out += ' ';
      return;
    case Kind::line_break:
      out += '\n';
      return;
    case Kind::image:
      return;
    default:
      // Nothing is put between children, so paragraphs "a" and "b" give "ab". HTML and code blocks
      // have no children and add nothing.
      for (const auto& c : node.children) collect_text(c, out);
  }
}

void collect_images(const Node& node, std::vector<Image>& out) {
  if (node.kind == Kind::image) {
    std::string alt;
    // Starts at the children because collect_text() returns nothing for an image node itself.
    for (const auto& c : node.children) collect_text(c, alt);
    out.push_back({node.url, std::move(alt)});
  }
  // Descends into images too: for `![a ![b](v)](u)` the outer one comes first with alt "a ", then
  // the inner one with alt "b".
  for (const auto& c : node.children) collect_images(c, out);
}

}  // namespace

Node parse(std::string_view markdown) {
  register_extensions();
  ParserPtr parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8), &cmark_parser_free);
  // Extensions must be attached before any text is fed, since blocks are recognised while feeding.
  for (const char* name : {"table", "strikethrough"}) {
    if (auto* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  NodePtr doc(cmark_parser_finish(parser.get()), &cmark_node_free);

  Node root;
  if (!doc) return root;
  // Each pointer leads into its parent's `children`. A push there can move the siblings, but those
  // are closed and off the stack by then, so no open pointer dangles.
  std::vector<Node*> open{&root};
  int skipped = 0;  // containers entered past kMaxDepth, folded into the deepest one kept
  IterPtr iter(cmark_iter_new(doc.get()), &cmark_iter_free);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    // `root` already stands for the document, so neither its enter nor its exit event may touch
    // the stack.
    if (node == doc.get()) continue;
    const bool container = !is_leaf(kind_of(node));
    if (ev == CMARK_EVENT_EXIT) {
      // Containers close innermost first, so the skipped ones end before any kept one and a
      // counter is enough.
      if (skipped > 0) {
        --skipped;
      } else if (open.size() > 1) {
        open.pop_back();
      }
      continue;
    }
    if (!container) {
      open.back()->children.push_back(node_of(node));
      continue;
    }
    // The stack includes `root`: with 64 containers open its size is 65, so a 65th is only counted
    // and its text lands in the 64th.
    if (static_cast<int>(open.size()) > kMaxDepth) {
      ++skipped;
      continue;
    }
    open.back()->children.push_back(node_of(node));
    open.push_back(&open.back()->children.back());
  }
  return root;
}

// An image node passed here gives an empty string; its description comes from images().
std::string plain_text(const Node& node) {
  std::string out;
  collect_text(node, out);
  return out;
}

std::vector<Image> images(const Node& root) {
  std::vector<Image> out;
  collect_images(root, out);
  return out;
}

}  // namespace vl::text::markdown
