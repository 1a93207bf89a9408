/*
 * Checks the text side of mending a post: reducing Markdown to what a reader sees, finding copied
 * passages and stock phrases, choosing the paragraphs that may be rewritten, and putting the
 * rewrites back. Paragraphs are known by their block index throughout, from targets and
 * chosen_paragraphs through the n of an answer read by parse_fixes to apply_fixes. Notices,
 * headings, photos and hashtags have to come through unchanged, and drop_numbers removes what
 * still holds an unsupported number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generate/form/cliche.hpp"
#include "generate/form/copying.hpp"
#include "generate/form/dialect.hpp"
#include "generate/form/mend.hpp"
#include "generate/form/visible.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

TEST(FormVisibleText, KeepsWhatTheReaderSees) {
  struct Case {
    const char* name;
    std::string markdown;
    std::string want;
  };
  // A marker goes only with text after it on the same line, so a bare 1. or - stays. Two digits
  // make a list number and four do not. Removing a table row or a hashtag line leaves the blank
  // line before it in place.
  const Case cases[] = {
      {"image counts as its caption", "![창가 자리](01.jpg)\n", "창가 자리\n"},
      {"link as its text", "예약은 [여기](https://x.kr/a) 에서", "예약은 여기 에서"},
      {"table rows go", "앞\n| a | b |\n|---|---|\n뒤\n", "앞\n뒤\n"},
      {"hashtag line goes", "본문\n\n#성수 #카페\n", "본문\n\n"},
      {"a heading is not a hashtag line", "## 메뉴\n### 26,000원\n", "메뉴\n26,000원\n"},
      {"tag followed by words stays as text", "#성수 카페 최고", "#성수 카페 최고"},
      {"list markers", "- 하나\n* 둘\n+ 셋\n12. 넷\n1234. 다섯", "하나\n둘\n셋\n넷\n1234. 다섯"},
      {"a divider is not a list", "---\n", "---\n"},
      {"marker never swallows the line end", "1.\n-\n다음", "1.\n-\n다음"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visible_text(c.markdown), c.want);
  }
}

TEST(FormCopying, FindsLongRunsAsWrittenWhateverTheSpacing) {
  const std::string source =
      "성수동골목안쪽에자리한이카페는직접로스팅한원두로내린핸드드립커피와계절과일타르트가유명합니"
      "다";
  // Guards the fixture: a run has to reach 40 characters by default, so a shorter source would
  // make the test fail for the wrong reason.
  ASSERT_GE(text::cp_len(source), 45u);
  // 45 characters of the source, spaced differently in the post.
  const std::string pasted =
      "성수동 골목 안쪽에 자리한 이 카페는 직접 로스팅한 원두로 내린 핸드드립 커피와 계절과일 "
      "타르트가 유명합니";
  const std::string post = "처음 가 봤어요. " + pasted + " 맛있었어요.";
  const auto found = copied_passages(post, {source});
  ASSERT_EQ(found.size(), 1u);
  // Matching skips white space, but the passage is quoted with the post's own spacing and stops
  // before the words around it. Its start and end are code points, not bytes.
  EXPECT_EQ(found[0].text, pasted);
  EXPECT_EQ(text::cp_substr(post, found[0].start, found[0].end - found[0].start), pasted);

  // Two 40-character matches from different sources that touch make one passage.
  const std::string a =
      "가나다라마바사아자차카타파하거너더러머버서어저처커터퍼허고노도로모보소오조초쿄쵸";
  const std::string b =
      "코토포호구누두루무부수우주추쿠투푸후그느드르므브스으즈츠크트프흐기니디리미비켜텨";
  // Both halves sit exactly on the limit, so each is only just found in its own source before the
  // two are merged.
  ASSERT_EQ(text::cp_len(a), 40u);
  ASSERT_EQ(text::cp_len(b), 40u);
  const auto joined = copied("서론 " + a + b + " 끝", {a, "다른 글 " + b});
  EXPECT_EQ(joined, std::vector<std::string>{a + b});

  // 39 equal characters are not a copy; an empty source or a run of 0 finds nothing.
  EXPECT_TRUE(copied(std::string(text::cp_cut(a, 39)), {a}).empty());
  EXPECT_TRUE(copied(a, {""}).empty());
  EXPECT_TRUE(copied(a, {a}, 0).empty());
}

TEST(FormCliches, FindsStockPhrasesUnlessTheOwnerUsesThem) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<std::string> learned;
    std::vector<std::string> want;
  };
  // A phrase is left out when the learned texts use it, even with another ending: 꼼꼼한 there
  // excuses 꼼꼼히 here. Without that, results follow the first place in the post, and the second 한층
  // 더 adds nothing.
  const Case cases[] = {
      {"in order of first occurrence, each once",
       "한층 더 좋아졌고 꼼꼼하게 확인했어요.\n\n결론적으로 한층 더 맛있어요.\n",
       {},
       {"한층 더", "꼼꼼하게 확인", "결론적으로"}},
      {"owner's stem", "꼼꼼히 살펴봤어요.\n", {"저는 꼼꼼한 편이에요"}, {}},
      {"owner's pattern", "결론적으로 좋아요.\n", {"", "결론적으로 말하면"}, {}},
      {"photos, headings, hashtags and dividers are not read",
       "![한층 더](1.jpg)\n\n## 결론적으로\n\n#종합적으로\n\n---\n\n체계적인 관리\n",
       {},
       {"체계적인"}},
      {"lazy span inside one sentence",
       "단순히 맛에 그치지 않고 분위기도 좋아요.\n",
       {},
       {"단순히 맛에 그치지 않"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_cliches(c.markdown, c.learned), c.want);
  }
}

// The numbers at the line ends are block indexes that the tests below use as targets and fix keys,
// so a block added in the middle shifts them. The same price stands in blocks 1, 2, 3, 4 and 6 on
// purpose: only 2 and 4 may change.
constexpr const char* kMendPost =
    "**[협찬] 가게에서 음료를 제공받아 작성했습니다**\n"  // 0 disclosure
    "\n## 메뉴 26,000원\n"                                // 1 heading
    "\n### 26,000원\n"                                    // 2 price line
    "\n![26,000원 메뉴판](1.jpg)\n"                       // 3 photo
    "\n세트는 26,000원이에요.\n![세트](2.jpg)\n"          // 4 text with a photo
    "\n전화는 아래로.\nT. 010-1234-5678\n"                // 5
    "\n#26,000원\n";                                      // 6 hashtags

TEST(FormMendText, TargetsOnlyParagraphsThatMayChange) {
  struct Case {
    const char* name;
    std::vector<std::string> hits;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {"price reaches the price line and text, never notice, heading, photo or tags",
       {"26,000원"},
       {2, 4}},
      {"blank hits are ignored", {" ", ""}, {}},
      {"a term inside the notice is never sent", {"제공받아"}, {}},
      {"phone", {"010-1234-5678"}, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(targets(kMendPost, c.hits), c.want);
  }
  // A copied passage is found by its first and last 40 characters, white space ignored, even
  // when it crosses paragraphs.
  const std::string head =
      "가나다라마바사아자차카타파하거너더러머버서어저처커터퍼허고노도로모보소오조초쿄쵸";
  const std::string tail =
      "코토포호구누두루무부수우주추쿠투푸후그느드르므브스으즈츠크트프흐기니디리미비켜텨";
  const std::string body = "앞 문단\n\n" + head + "\n\n중간\n\n" + tail + "\n";
  // Block 2 lies inside the passage but holds neither of its ends, so it is not a target.
  EXPECT_EQ(copy_targets(body, {head + " 중간 " + tail}), (std::vector<std::size_t>{1, 3}));
}

// A number is found where the fact check reads it, never inside a longer one.
TEST(FormMendText, NumbersTargetOnlyWhereTheCheckReadsThem) {
  const std::string post =
      "세트는 15,000원이에요.\n"   // 0
      "\n### 25,000원\n"           // 1
      "\n단품은 5,000원이에요.\n"  // 2
      "\n11:30에 열어요.\n"        // 3
      "\n1:30에 닫아요.\n"         // 4
      "\n음료는 **3,000**원.\n"    // 5
      "\n대표번호 1588-1234\n";    // 6
  struct Case {
    const char* name;
    std::vector<std::string> numbers;
    std::vector<std::size_t> want;
  };
  // 5,000원 is also the end of 15,000원 and 25,000원, and 1:30 the end of 11:30, so a plain text
  // search would pick too many blocks. The last row asks for pieces that the check never reads as
  // a number of their own.
  const Case cases[] = {
      {"a price inside a longer price or a price line", {"5,000원"}, {2}},
      {"a time inside a longer time", {"1:30"}, {4}},
      {"the price line itself", {"25,000원"}, {1}},
      {"a bold price as the check quotes it", {"3,000**원"}, {5}},
      {"not a piece the check reads", {"000원", "30", "1588"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MendAsk ask;
    ask.numbers = c.numbers;
    EXPECT_EQ(chosen_paragraphs(post, ask), c.want);
    // Dropping has to reach the same paragraphs that would be sent for a rewrite.
    EXPECT_EQ(drop_numbers(post, c.numbers).changed, c.want.size());
  }
  EXPECT_EQ(drop_numbers(post, {"5,000원", "1:30"}).markdown,
            "세트는 15,000원이에요.\n\n### 25,000원\n\n11:30에 열어요.\n\n음료는 "
            "**3,000**원.\n\n대표번호 1588-1234\n");
  // Terms and clichés are still found as written anywhere in a paragraph.
  MendAsk terms;
  terms.terms = {"이에요"};
  EXPECT_EQ(chosen_paragraphs(post, terms), (std::vector<std::size_t>{0, 2}));
}

TEST(FormMendText, ReadsOnlyWellFormedFixes) {
  struct Case {
    const char* name;
    std::string answer;
    std::map<std::size_t, std::string> want;
  };
  // An empty text is a real answer, a wish to remove the paragraph, and is kept as such; a missing
  // or null text is no answer and is skipped. 5.0 passes as a whole number, while "4", 4.5, -1 and
  // true do not.
  const Case cases[] = {
      {"items",
       R"({"paragraphs":[{"n":4,"text":" 새 글 "},{"n":5.0,"text":""}]})",
       {{4, "새 글"}, {5, ""}}},
      {"fenced", "```json\n{\"paragraphs\":[{\"n\":1,\"text\":\"a\"}]}\n```", {{1, "a"}}},
      {"item without text is ignored", R"({"paragraphs":[{"n":4},{"n":5,"text":null}]})", {}},
      {"text that is not a string",
       R"({"paragraphs":[{"n":4,"text":["a"]},{"n":5,"text":7}]})",
       {}},
      {"n that is not a whole number",
       R"({"paragraphs":[{"n":"4","text":"a"},{"n":4.5,"text":"b"},{"n":-1,"text":"c"},{"n":true,"text":"d"}]})",
       {}},
      {"not a list", R"({"paragraphs":{"n":4,"text":"a"}})", {}},
      {"not json", "고쳤습니다", {}},
      {"a list at the top", R"([{"n":4,"text":"a"}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_fixes(c.answer), c.want);
  }
}

TEST(FormMendText, PutsFixesBackKeepingPhotosAndNoBareLabels) {
  // A label left alone by its number goes; a short line that never held a number stays.
  EXPECT_EQ(drop_bare_labels("전화는 아래로.\nT. 010-1234-5678", "전화는 가게로 물어보세요.\nT."),
            "전화는 가게로 물어보세요.");
  // The old line was 가격 with a number; once only the label and a colon are left, the whole line
  // goes.
  EXPECT_EQ(drop_bare_labels("안녕.\n가격 5000원", "안녕.\n가격:"), "안녕.");
  EXPECT_EQ(drop_bare_labels("끝.\nT. 010-1234-5678", "끝.\n다음에 또 올게요:"),
            "끝.\n다음에 또 올게요:");

  // The first argument is the old paragraph, the second its rewrite. Photos the rewrite lost are
  // added after it in their old order, a blank rewrite leaves the photos alone, and one it still
  // holds is not doubled.
  EXPECT_EQ(keep_media("세트는 26,000원.\n![세트](2.jpg)", "세트가 있어요."),
            "세트가 있어요.\n![세트](2.jpg)");
  EXPECT_EQ(keep_media("![a](1.jpg)\n글\n![b](2.jpg)", "  "), "![a](1.jpg)\n![b](2.jpg)");
  EXPECT_EQ(keep_media("![a](1.jpg)\n글", "![a](1.jpg)\n새 글"), "![a](1.jpg)\n새 글");
  // Photos are the reader's: inline ones count, and each copy is kept.
  EXPECT_EQ(keep_media("맛있어요 ![a](1.jpg) 정말", "맛있어요."), "맛있어요.\n![a](1.jpg)");
  EXPECT_EQ(keep_media("![a](1.jpg)\n![a](1.jpg)", "![a](1.jpg)"), "![a](1.jpg)\n![a](1.jpg)");
  EXPECT_EQ(keep_media("![a](<1 1.jpg>)", "글"), "글\n![a](<1 1.jpg>)");

  const std::vector<std::size_t> chosen = {2, 4, 5};
  const std::map<std::size_t, std::string> fixes = {
      {2, ""},                                     // price line may go
      {4, "세트가 있어요.\n![남의 사진](3.jpg)"},  // photo it never held
      {5, ""},                                     // not a number's paragraph: kept
      {6, "태그를 바꿈"},                          // not chosen: ignored
  };
  // The last argument names the paragraphs an empty fix may remove: 2 is listed and goes, 5 is not
  // and stays. Paragraph 4 takes the new words, loses the foreign photo and gets its own back, so
  // two paragraphs changed.
  const auto mended = apply_fixes(kMendPost, chosen, fixes, {2, 4});
  EXPECT_EQ(mended.changed, 2u);
  EXPECT_EQ(mended.markdown,
            "**[협찬] 가게에서 음료를 제공받아 작성했습니다**\n\n## 메뉴 26,000원\n\n"
            "![26,000원 메뉴판](1.jpg)\n\n세트가 있어요.\n![세트](2.jpg)\n\n"
            "전화는 아래로.\nT. 010-1234-5678\n\n#26,000원\n");
  // A photo by reference, its definition in a block of its own, is a photo all the same.
  const auto by_reference =
      apply_fixes("글 하나\n", {0}, {{0, "새 글 ![사진][r]\n\n[r]: 4.jpg"}}, {});
  // With its brackets gone the definition is plain text, so the reference before it points at
  // nothing and no photo gets in.
  EXPECT_EQ(by_reference.markdown, "새 글 ![사진][r]\n\nr: 4.jpg\n");
  EXPECT_TRUE(images_in(by_reference.markdown).empty());
}

TEST(FormMendText, DropLeavesOnlyPhotosOfParagraphsWithUnsupportedNumbers) {
  // Blocks 2, 4 and 5 are hit. Block 4 shrinks to its photo and the others vanish, while the same
  // price in the heading, caption and hashtag stays.
  const auto dropped = drop_numbers(kMendPost, {"26,000원", "010-1234-5678"});
  EXPECT_EQ(dropped.changed, 3u);
  EXPECT_EQ(dropped.markdown,
            "**[협찬] 가게에서 음료를 제공받아 작성했습니다**\n\n## 메뉴 26,000원\n\n"
            "![26,000원 메뉴판](1.jpg)\n\n![세트](2.jpg)\n\n#26,000원\n");
  EXPECT_EQ(drop_numbers(kMendPost, {}).changed, 0u);
}

}  // namespace
}  // namespace vl::generate::form
