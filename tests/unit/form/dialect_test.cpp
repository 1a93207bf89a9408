/*
 * Checks the small Markdown dialect a post body is written in, mostly through tables of inputs and
 * expected results: how a body is cut into blocks and joined again, which lines count as an image
 * or a link, and what kind a block is. Writers and readers are held against each other, so text
 * from join_blocks and image_line has to be taken back by split_blocks and read_image. The last
 * test sends random pieces through the same calls.
 */
#include "generate/form/dialect.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vl::generate::form {
namespace {

// One row drives three calls: split_blocks on the body, join_blocks on the listed blocks, and
// normalize on the body, which has to equal the join. Carriage returns before a line end go, and
// blanks at the ends of a text line stay.
TEST(FormDialect, SplitAndJoin) {
  struct Case {
    std::string body;
    std::vector<std::string> blocks;
    std::string joined;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"\n\n  \n", {}, ""},
      {"a", {"a"}, "a\n"},
      {"a\nb\n\n\n\nc\n", {"a\nb", "c"}, "a\nb\n\nc\n"},
      {"a\r\nb\r\n\r\nc", {"a\nb", "c"}, "a\nb\n\nc\n"},
      {"\n\na\n \t\nb\n\n", {"a", "b"}, "a\n\nb\n"},
      {"a\n\u3000\nb", {"a", "b"}, "a\n\nb\n"},              // a full-width space line is blank
      {"a\n\u200B\nb", {"a\n\u200B\nb"}, "a\n\u200B\nb\n"},  // zero width is not space
      {"  indented\nline  ", {"  indented\nline  "}, "  indented\nline  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(split_blocks(c.body), c.blocks);
    EXPECT_EQ(join_blocks(c.blocks), c.joined);
    EXPECT_EQ(normalize(c.body), c.joined);
  }
  // A block handed in with a blank line inside is two blocks of the joined body.
  EXPECT_EQ(join_blocks({"a\n\nb", "", "  ", "c"}), "a\n\nb\n\nc\n");
}

TEST(FormDialect, ImagesAreBareFileNames) {
  struct Case {
    std::string line;
    std::optional<ImageRef> image;
  };
  // A target may not hold a slash, backslash, tab or round bracket, nor be a lone . or .., while
  // dots inside a longer name are fine. A name with a space needs angle brackets. Entities are
  // decoded once: a&amp;amp;b.jpg gives a&amp;b.jpg, not a&b.jpg.
  const Case cases[] = {
      {"![가게 앞](IMG_0001.jpg)", ImageRef{"가게 앞", "IMG_0001.jpg"}},
      {"![](a.mp4)", ImageRef{"", "a.mp4"}},
      {"  ![x](a.jpg)  ", ImageRef{"x", "a.jpg"}},
      {"![x](dir/a.jpg)", std::nullopt},
      {"![x](C:\\a.jpg)", std::nullopt},
      {"![x](..)", std::nullopt},
      {"![x](.)", std::nullopt},
      {"![x](a..jpg)", ImageRef{"x", "a..jpg"}},
      {"![x](..a.jpg)", ImageRef{"x", "..a.jpg"}},
      {"![x]()", std::nullopt},
      {"![x](a.jpg) tail", std::nullopt},
      {"![x](a(1).jpg)", std::nullopt},
      {"![a]b](c.jpg)", std::nullopt},
      {"[x](a.jpg)", std::nullopt},
      {"![x](a\tb.jpg)", std::nullopt},
      {"![x](<IMG 0001.jpg>)", ImageRef{"x", "IMG 0001.jpg"}},
      {"![x](IMG 0001.jpg)", std::nullopt},  // CommonMark reads text, so the editor would too
      {"![*맛집* `앞`](a.jpg \"제목\")", ImageRef{"맛집 앞", "a.jpg"}},
      {"![x](a&amp;b.jpg)", ImageRef{"x", "a&b.jpg"}},
      {"![x](a&amp;amp;b.jpg)", ImageRef{"x", "a&amp;b.jpg"}},
      {"![x](<a>b.jpg>)", std::nullopt},
      {"![x](<>)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_image(c.line), c.image);
  }
  // Square brackets in a caption turn into spaces, since one left in could end the caption early;
  // the ] and the space after it make the two spaces before 판.
  EXPECT_EQ(image_line("[메뉴] 판", "a.jpg"), "![ 메뉴  판](a.jpg)");
  // An empty caption falls back to the file name, with the brackets replaced in the caption but
  // kept in the target.
  EXPECT_EQ(image_line("", "[1].jpg"), "![ 1 .jpg]([1].jpg)");
  EXPECT_EQ(image_line("캡션", "../a.jpg"), std::nullopt);
  EXPECT_EQ(image_line("캡션", "a/b.jpg"), std::nullopt);
  EXPECT_EQ(image_line("캡션", "IMG 0001.jpg"), "![캡션](<IMG 0001.jpg>)");
  EXPECT_EQ(image_line("캡션", "a<b.jpg"), std::nullopt);
  EXPECT_EQ(image_line("캡션", "R&D.jpg"), "![캡션](R&D.jpg)");
  // A name that already holds &amp; has its ampersand escaped, because read_image would otherwise
  // decode it to a plain &. The & in R&D.jpg starts no entity and stays.
  EXPECT_EQ(image_line("캡션", "a&amp;b.jpg"), "![캡션](a&amp;amp;b.jpg)");
  // What the writer makes, the readers read back.
  auto line = image_line("[특] 메뉴", "b.jpg");
  ASSERT_TRUE(line);
  EXPECT_EQ(read_image(*line), (ImageRef{" 특  메뉴", "b.jpg"}));
}

TEST(FormDialect, SafeLinks) {
  struct Case {
    std::string url;
    bool safe;
  };
  // A link needs http or https and something after the slashes. Blanks, control characters,
  // quotes, backticks and brackets are refused, as they could end the target or an attribute
  // around it; the no-break space counts as a blank.
  const Case cases[] = {
      {"https://booking.example.com/s/123?x=1&y=2#a", true},
      {"http://example.com", true},
      {"https://", false},
      {"ftp://example.com", false},
      {"javascript:alert(1)", false},
      {"https://example.com/a b", false},
      {"https://example.com/a\u00A0b", false},
      {"https://example.com/)", false},
      {"https://example.com/](x", false},
      {"https://example.com/<b>", false},
      {"https://example.com/\"", false},
      {"https://example.com/'", false},
      {"https://example.com/`", false},
      {"https://example.com/\x01", false},
      {"https://example.com/\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_safe_link(c.url), c.safe);
  }
}

TEST(FormDialect, Classify) {
  struct Case {
    std::string block;
    BlockKind kind;
    bool wall;
  };
  // Near misses sit beside the valid forms. Hashtags are at most ten tags parted by single spaces,
  // a booking link has its address as its text too, and a disclosure needs its bracketed label
  // inside bold marks. Walls here are headings, price lines and dividers, which spread does not
  // move photos across.
  const Case cases[] = {
      {"그냥 글입니다.", BlockKind::text, false},
      {"**굵은** 글\n둘째 줄", BlockKind::text, false},
      {"![a](b.jpg)", BlockKind::image, false},
      {"![a](b.jpg)\n![c](d.jpg)", BlockKind::text, false},
      {"## 메뉴", BlockKind::heading, true},
      {"##메뉴", BlockKind::text, false},
      {"## ", BlockKind::text, false},
      {"### 12,000원", BlockKind::price, true},
      {"---", BlockKind::divider, true},
      {"----", BlockKind::text, false},
      {"#맛집 #서울", BlockKind::hashtags, false},
      {"#맛집  #서울", BlockKind::text, false},
      {"#맛집 ##서울", BlockKind::text, false},
      {"#1 #2 #3 #4 #5 #6 #7 #8 #9 #10", BlockKind::hashtags, false},
      {"#1 #2 #3 #4 #5 #6 #7 #8 #9 #10 #11", BlockKind::text, false},
      {"**[협찬] 이 글은 가게에서 무료 제공을 받아 작성한 글입니다.**\n받은 것: 식사",
       BlockKind::disclosure, false},
      {" ** [광고] 가게에서 원고료를 받고 작성한 광고입니다.**", BlockKind::disclosure, false},
      {"[협찬]이 글은", BlockKind::text, false},
      {"[https://a.example/b](https://a.example/b)", BlockKind::booking, false},
      {"[https://a.example/b](https://a.example/c)", BlockKind::text, false},
      {"[예약 링크]", BlockKind::text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    EXPECT_EQ(classify(c.block), c.kind);
    EXPECT_EQ(is_wall(c.block), c.wall);
  }
  EXPECT_EQ(heading_text("##메뉴"), "##메뉴");
  EXPECT_EQ(heading_text("## 메뉴 "), "메뉴");
  EXPECT_EQ(heading_text("### 1만원"), "1만원");
  EXPECT_EQ(link_line("https://a.example"), "[https://a.example](https://a.example)");
}

// Random bodies from the pieces that matter (line ends, blank-looking characters, Markdown signs,
// broken UTF-8): nothing crashes, the joined form is a fixed point and never holds a blank line.
TEST(FormDialect, RandomBodiesKeepTheForm) {
  const std::vector<std::string> pieces = {
      "\n",     "\n\n",    "\r\n",     "\r",   " ",  "\t",  "\u3000",
      "\u200B", "\u00A0",  "가",       "a",    "#",  "## ", "### ",
      "---",    "![",      "](",       ")",    "[",  "]",   "*",
      "**",     "[협찬] ", "\xE0\x80", "\xFF", "..", "/",   "https://x.example",
      "`",      "\"",      "\0"};
  // The fixed seed gives the same bodies on each run with the same standard library, so the round
  // number printed on failure is enough to find the body again.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> size(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string body;
    for (int n = size(rng); n > 0; --n) body += pieces[pick(rng)];
    const auto blocks = split_blocks(body);
    const std::string joined = join_blocks(blocks);
    ASSERT_EQ(normalize(joined), joined) << round;
    ASSERT_EQ(split_blocks(joined), blocks) << round;
    // A body of no pieces, or of blanks alone, joins to an empty string, on which back() is
    // undefined.
    if (!joined.empty()) {
      ASSERT_EQ(joined.back(), '\n');
      ASSERT_FALSE(joined.ends_with("\n\n"));
    }
    for (const auto& block : blocks) {
      ASSERT_FALSE(block.empty());
      (void)classify(block);
      (void)is_wall(block);
      (void)read_image(block);
      (void)is_safe_link(block);
    }
  }
}

}  // namespace
}  // namespace vl::generate::form
