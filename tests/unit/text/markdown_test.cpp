/*
 * Checks the Markdown parser by flattening its tree to one line of text and comparing that line
 * with a literal. The later tests walk the same tree through images() and plain_text(), or by hand
 * to measure its depth. Between them they fix the tree's shape, the reading order of images, and
 * what happens to deep nesting and broken bytes.
 */
#include "text/markdown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::text::markdown {
namespace {

// The tree as one line: kinds with the fields that matter, children in brackets.
std::string shape(const Node& n) {
  // The enum value of the kind is the index, so these names must stand in the order in which Kind
  // declares its values. A kind added in the middle would shift every later name.
  static const char* names[] = {"doc",       "p",         "h",    "quote", "list", "item",
                                "codeblock", "htmlblock", "hr",   "table", "row",  "cell",
                                "text",      "soft",      "br",   "code",  "html", "em",
                                "strong",    "del",       "link", "img",   "other"};
  // Text shows as its quoted literal alone.
  std::string out = n.kind == Kind::text ? "" : names[static_cast<int>(n.kind)];
  if (n.kind == Kind::heading) out += std::to_string(n.level);
  if (n.kind == Kind::list) out += n.ordered ? "(ol " + std::to_string(n.start) + ")" : "(ul)";
  if (n.kind == Kind::table_row && n.header) out += "(head)";
  if (!n.literal.empty()) out += "'" + n.literal + "'";
  if (!n.url.empty()) out += "<" + n.url + ">";
  // A node without children gets no brackets, which is why empty input reads as plain "doc".
  if (!n.children.empty()) {
    out += "[";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
      if (i) out += " ";
      out += shape(n.children[i]);
    }
    out += "]";
  }
  return out;
}

TEST(Markdown, ReadsThePostDialectIntoOurTree) {
  struct Case {
    const char* md;
    const char* want;
  };
  const Case cases[] = {
      {"첫 줄\n둘째 줄\n\n다음 문단", "doc[p['첫 줄' soft '둘째 줄'] p['다음 문단']]"},
      {"## 소제목\n#### 더 깊은", "doc[h2['소제목'] h4['더 깊은']]"},
      {"- 하나\n- 둘\n  1. 안쪽",
       "doc[list(ul)[item[p['하나']] item[p['둘'] list(ol 1)[item[p['안쪽']]]]]]"},
      {"> 인용\n\n---", "doc[quote[p['인용']] hr]"},
      {"| 메뉴 | 가격 |\n|---|---|\n| 라떼 | 6,500원 |",
       "doc[table[row(head)[cell['메뉴'] cell['가격']] row[cell['라떼'] cell['6,500원']]]]"},
      {"~~취소~~ **굵게** *기울임* `코드`",
       "doc[p[del['취소'] ' ' strong['굵게'] ' ' em['기울임'] ' ' code'코드']]"},
      {"[예약](https://a.example/b?x=1&y=2)", "doc[p[link<https://a.example/b?x=1&y=2>['예약']]]"},
      {"![창가 자리](photo_03.jpg)", "doc[p[img<photo_03.jpg>['창가 자리']]]"},
      {"```\ncode\n```", "doc[codeblock'code\n']"},
      {"", "doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    EXPECT_EQ(shape(parse(c.md)), c.want);
  }
}

TEST(Markdown, ImagesComeInReadingOrderWithTheirText) {
  const auto doc = parse(
      "![바깥](a.jpg)\n\n- ![안 **쪽**](b.jpg)\n\n| x |\n|---|\n| ![표](c.jpg) |\n\n![](a.jpg)");
  // Images inside a list item and a table cell count too, and a.jpg is reported twice because
  // repeats are kept. The alt text drops its markup, so "안 **쪽**" becomes "안 쪽".
  const auto got = images(doc);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].url, "a.jpg");
  EXPECT_EQ(got[1].alt, "안 쪽");
  EXPECT_EQ(got[2].url, "c.jpg");
  EXPECT_EQ(got[3].alt, "");
  // Two spaces before the line end make a hard break, which becomes a newline, while the soft
  // break becomes a space. The image adds nothing, so the space before it ends the text.
  EXPECT_EQ(plain_text(parse("가 **나**  \n다\n라 ![사진](x.jpg)")), "가 나\n다 라 ");
}

TEST(Markdown, HostileTextIsReadWithoutEndlessDepth) {
  // Deep nesting is folded into the deepest container kept; nothing of the text is lost.
  const std::string deep = std::string(100000, '>') + " 끝";
  const auto doc = parse(deep);
  int depth = 0;
  const Node* n = &doc;
  // Following the last child down counts the levels below the root.
  while (!n->children.empty()) {
    n = &n->children.back();
    ++depth;
  }
  EXPECT_LE(depth, kMaxDepth + 2);
  EXPECT_EQ(plain_text(doc), "끝");
  // Bytes that are not UTF-8 are replaced, never passed on.
  const auto bad = plain_text(parse(std::string("a\xff\xfe b")));
  // Two bad bytes give two replacement characters, one for each byte.
  EXPECT_EQ(bad, "a\xEF\xBF\xBD\xEF\xBF\xBD b");
  EXPECT_EQ(images(parse(std::string(50000, '*') + "![x](y)")).size(), 1u);
}

}  // namespace
}  // namespace vl::text::markdown
