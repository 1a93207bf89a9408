/*
 * Compares the HTML made from Markdown with literal strings, along with the paragraph and heading
 * counts and the names of dropped elements. Photos do not appear in the HTML: convert returns them
 * as a plan that says after which block each one belongs. The converted document then feeds
 * as_clipboard_payload, which adds a plain-text form, and the last test covers the blank and
 * link-target checks on their own.
 */
#include "publish/naver/editor_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/db/log_capture.hpp"

namespace vl::publish::naver::editor_html {
namespace {

TEST(EditorHtml, BlocksSeparatorsAndCounts) {
  struct Case {
    const char* md;
    const char* html;
    int paragraphs;
    int headings;
    std::vector<std::string> dropped;
  };
  // The spacer "<p><br></p>" counts as a paragraph, so two paragraphs give 3 and two headings give
  // 1. List items and quoted lines count one each, a whole table counts one. A raw HTML block goes
  // with its contents, while inline tags go and leave their words; the two losses share one entry
  // in dropped.
  const Case cases[] = {
      {"첫 문단\n\n둘째 문단", "<p>첫 문단</p><p><br></p><p>둘째 문단</p>", 3, 0, {}},
      {"# 큰 제목\n\n#### 작은 제목", "<h2>큰 제목</h2><p><br></p><h3>작은 제목</h3>", 1, 2, {}},
      {"- 하나\n  - 안쪽\n- 둘", "<ul><li>하나</li><li>안쪽</li><li>둘</li></ul>", 3, 0, {}},
      {"1. 첫째\n2. 둘째", "<ol><li>첫째</li><li>둘째</li></ol>", 2, 0, {}},
      {"> 한 줄\n> 두 줄", "<blockquote><p>한 줄</p><p>두 줄</p></blockquote>", 2, 0, {}},
      {"| 메뉴 | 가격 |\n|---|---|\n| 라떼 | 6,500원 |",
       "<table><tbody><tr><th>메뉴</th><th>가격</th></tr><tr><td>라떼</td><td>6,500원</td></tr>"
       "</tbody></table>",
       1,
       0,
       {}},
      {"**굵게** *기울임* ~~취소~~ 줄  \n바꿈",
       "<p><strong>굵게</strong> <em>기울임</em> <s>취소</s> 줄<br>바꿈</p>",
       1,
       0,
       {}},
      {"A < B & \"C\"", "<p>A &lt; B &amp; \"C\"</p>", 1, 0, {}},
      {"[예약](https://a.example/b?x=1&y=\"2\")",
       "<p><a href=\"https://a.example/b?x=1&amp;y=&quot;2&quot;\">예약</a></p>",
       1,
       0,
       {}},
      {"[파일](ftp://x.example/f) 와 [스크립트](javascript:alert(1))",
       "<p>파일 와 스크립트</p>",
       1,
       0,
       {"안전하지 않은 링크"}},
      {"위\n\n---\n\n아래", "<p>위</p><p><br></p><p>아래</p>", 3, 0, {"구분선"}},
      {"```\n첫 줄\n\n둘째 줄\n```",
       "<p>첫 줄</p><p><br></p><p>둘째 줄</p>",
       3,
       0,
       {"코드 블록 서식"}},
      {"<div>원시</div>\n\n글 <b>굵게</b>", "<p>글 굵게</p>", 1, 0, {"원시 HTML"}},
      {"", "", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    const auto doc = convert(c.md);
    EXPECT_EQ(doc.html, c.html);
    EXPECT_EQ(doc.expected_paragraphs, c.paragraphs);
    EXPECT_EQ(doc.expected_headings, c.headings);
    EXPECT_EQ(doc.dropped, c.dropped);
  }
}

TEST(EditorHtml, ImagesArePlannedAfterTheBlockTheyFollow) {
  test::LogCapture logs;
  const auto doc = convert(
      "![바깥](out.jpg)\n\n첫 문단\n\n![ 창가 ](window.jpg)\n\n둘째 문단\n\n![](menu.jpg)\n\n셋째 "
      "문단\n\n![빈 주소]()");
  EXPECT_EQ(doc.html, "<p>첫 문단</p><p><br></p><p>둘째 문단</p><p><br></p><p>셋째 문단</p>");
  ASSERT_EQ(doc.images.size(), 3u);
  // Block numbers include the spacers: the three paragraphs are blocks 0, 2 and 4, so window.jpg
  // follows 0 and menu.jpg follows 2. Photos take no number, and -1 means before the first block.
  const int after[] = {-1, 0, 2};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(doc.images[i].index, i);
    EXPECT_EQ(doc.images[i].after_block, after[i]);
  }
  EXPECT_EQ(doc.images[1].source, "window.jpg");
  EXPECT_EQ(doc.images[1].origin, "window.jpg");
  EXPECT_EQ(doc.images[1].alt, "창가");
  // The fourth image has no address; it gets a note here instead of a place in the plan.
  EXPECT_EQ(doc.dropped, std::vector<std::string>{"주소 없는 이미지"});
  ASSERT_EQ(logs.with_msg("변환에서 떨어진 요소").size(), 1u);
}

TEST(EditorHtml, TheClipboardCarriesTheHtmlAndItsText) {
  // The entity is decoded while parsing and escaped again for HTML, so the plain text must show a
  // bare "&".
  const auto doc = convert("A &amp; B < C\n\n## 소제목");
  const auto payload = as_clipboard_payload(doc);
  ASSERT_EQ(payload.size(), 2u);
  EXPECT_EQ(payload[0].mime, "text/html");
  EXPECT_EQ(payload[0].data, doc.html);
  EXPECT_EQ(payload[1].mime, "text/plain");
  // The spacer between the blocks turns into the empty line.
  EXPECT_EQ(payload[1].data, "A & B < C\n\n소제목");
}

TEST(EditorHtml, BlankAndSafeAsTheEditorReadsThem) {
  // Blank covers more than ASCII spaces: the ideographic space, zero-width space, byte order mark
  // and no-break space count too.
  EXPECT_TRUE(is_blank(" \u3000\u200B\uFEFF\u00A0"));
  EXPECT_FALSE(is_blank("\u200Ba"));
  for (const char* safe : {"https://a.example", " HTTP://a.example", "mailto:a@b.example", "/p"}) {
    EXPECT_TRUE(is_safe_target(safe)) << safe;
  }
  // "https:/x" has one slash and is refused; the scheme name alone is not enough.
  for (const char* unsafe : {"", "  ", "ftp://x", "javascript:x", "https:/x", "data:text/html,x"}) {
    EXPECT_FALSE(is_safe_target(unsafe)) << unsafe;
  }
}

}  // namespace
}  // namespace vl::publish::naver::editor_html
