#pragma once
// The engine's one reading of Markdown: CommonMark with the GitHub tables and strikethrough, as
// the cmark-gfm library parses it, turned into a tree of our own so that nothing above this file
// sees the library. Every place that needs the structure of a post (its blocks, its images, its
// links) reads it from here; none reads Markdown with a pattern of its own.
#include <string>
#include <string_view>
#include <vector>

namespace vl::text::markdown {

enum class Kind {
  document,
  paragraph,
  heading,
  quote,
  list,
  item,
  code_block,
  html_block,
  divider,
  table,
  table_row,
  table_cell,
  text,
  soft_break,
  line_break,
  code,
  html_inline,
  emphasis,
  strong,
  strikethrough,
  link,
  image,
  other,  // anything else the library knows (footnotes, custom blocks): kept with its children
};

struct Node {
  Kind kind = Kind::document;
  std::string literal;   // text, code, code blocks and HTML
  std::string url;       // links and images, as written (entities decoded)
  std::string title;     // links and images
  std::string info;      // a fenced code block's info string
  int level = 0;         // headings, 1 to 6
  bool ordered = false;  // lists
  int start = 0;         // the first number of an ordered list
  bool header = false;   // table rows
  std::vector<Node> children;
};

// Containers deeper than this keep their content in the deepest one kept: a post never nests so
// deep, and a hostile text must not make the tree (or its destruction) recurse without end.
inline constexpr int kMaxDepth = 64;

// Never throws for any input; bytes that are not UTF-8 are replaced.
Node parse(std::string_view markdown);

// The text a reader sees: text and code as written, a soft break as a space, a hard break as a
// line feed, nothing of images.
std::string plain_text(const Node& node);

struct Image {
  std::string url;
  std::string alt;  // the plain text of its description
};
// Every image of the tree in reading order.
std::vector<Image> images(const Node& root);

}  // namespace vl::text::markdown
