/*
 * Checks the regex wrapper on UTF-8 text: searching, captures, replacement, escaping, errors and
 * use from several threads. Offsets are in bytes unless a method's name starts with cp_, which
 * takes the subject again to count code points. Two helpers turn a list of matches into plain
 * texts or byte pairs so that whole results compare at once. Broken UTF-8 in a subject is stepped
 * around, whereas in a pattern it is an error.
 */
#include "text/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vl::text {
namespace {

std::vector<std::string> texts(const std::vector<Match>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.emplace_back(m.text());
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> spans(const std::vector<Match>& ms) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& m : ms) out.emplace_back(m.start(), m.end());
  return out;
}

using Texts = std::vector<std::string>;

TEST(Regex, UnicodeClassesCoverHangul) {
  EXPECT_EQ(texts(Regex(R"(\w+)").find_all("안녕 하세요, world_1! 😀")),
            (Texts{"안녕", "하세요", "world_1"}));
  // Latin and Hangul letters are both word characters, so there is no boundary between c and 가 and
  // the first run is passed over.
  EXPECT_EQ(texts(Regex(R"(\b\p{Hangul}+\b)").find_all("abc가나 다라")), (Texts{"다라"}));
  // \s is Unicode white space: NBSP and U+3000 split, U+200B does not.
  EXPECT_EQ(texts(Regex(R"(\S+)").find_all("가\u00A0나\u3000다\u200B라")),
            (Texts{"가", "나", "다\u200B라"}));
}

TEST(Regex, Options) {
  EXPECT_FALSE(Regex("àbc").search("ÀBC"));
  EXPECT_TRUE(Regex("àbc", {.case_insensitive = true}).search("xÀBC"));
  // Case folding puts the final sigma ς together with σ and Σ, hence three matches.
  EXPECT_EQ(Regex("σ", {.case_insensitive = true}).find_all("Σσς").size(), 3u);

  EXPECT_FALSE(Regex("^b$").search("a\nb\nc"));
  EXPECT_TRUE(Regex("^b$", {.multiline = true}).search("a\nb\nc"));

  EXPECT_FALSE(Regex("a.b").search("a\nb"));
  EXPECT_TRUE(Regex("a.b", {.dotall = true}).search("a\nb"));

  const Regex anchored("가", {.anchored = true});
  EXPECT_FALSE(anchored.search("나가"));
  // 나 takes bytes 0 to 2, so offset 3 is where 가 begins, and the anchor holds at the given start
  // rather than at the start of the text.
  EXPECT_TRUE(anchored.search("나가", 3));
  // With the anchor, the next match must begin where the last one ended. The walk stops at 나 and
  // the final 가 is not reached.
  EXPECT_EQ(texts(anchored.find_all("가가나가")), (Texts{"가", "가"}));
}

TEST(Regex, GroupsAndNames) {
  const Regex re(R"((?<year>\d{4})-(?<month>\d\d)(?:-(?<day>\d\d))?)");
  EXPECT_EQ(re.group_count(), 3u);
  const auto m = re.find("작성일 2026-03 입니다");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(), "2026-03");
  // The size counts the whole match as group 0 beside the three groups, so index 3 is the last
  // that exists and 4 throws.
  EXPECT_EQ(m->size(), 4u);
  EXPECT_EQ(m->named("year"), "2026");
  EXPECT_EQ(m->named("month"), "03");
  EXPECT_EQ(m->named("day"), std::nullopt);
  // A group that took no part has no span, yet its text reads as an empty string. Callers that
  // must tell "unset" from "matched nothing" need span() or named().
  EXPECT_EQ(m->span(3), std::nullopt);
  EXPECT_EQ(m->text(3), "");
  // 작성일 is 9 bytes and the space one more, so the year covers bytes 10 to 14.
  EXPECT_EQ(m->span(1), (ByteSpan{10, 14}));
  EXPECT_THROW((void)m->named("hour"), std::out_of_range);
  EXPECT_THROW((void)m->span(4), std::out_of_range);
  EXPECT_FALSE(re.find("2026"));
}

TEST(Regex, MatchOutlivesSubjectAndRegex) {
  std::optional<Match> m;
  {
    const Regex re(R"((?<word>\p{Hangul}+)(?=!))");
    std::string subject = "어서 오세요!";
    m = re.find(subject);
    // Overwriting the subject, and then leaving the scope of the regex, shows that the match
    // relies on neither for its text or its group names.
    subject.assign(subject.size(), 'x');
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(), "오세요");
  EXPECT_EQ(m->named("word"), "오세요");
}

TEST(Regex, CodePointOffsetsAfterKoreanText) {
  const std::string subject = "가나다 😀 abc 라마";
  const auto m = Regex(R"(a(b)c)").find(subject);
  ASSERT_TRUE(m);
  // Bytes before the match: 9 for 가나다, 1, 4 for the emoji, 1, which makes 15. In code points that
  // is 3 + 1 + 1 + 1 = 6.
  EXPECT_EQ(m->start(), 15u);
  EXPECT_EQ(m->cp_start(subject), 6u);
  EXPECT_EQ(m->cp_end(subject), 9u);
  EXPECT_EQ(m->cp_span(subject, 1), (ByteSpan{7, 8}));
  EXPECT_EQ(Regex("(x)?마").find(subject)->cp_span(subject, 1), std::nullopt);
}

TEST(Regex, FindAllStepsOverEmptyMatchesByCodePoint) {
  struct Case {
    const char* pattern;
    std::string subject;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  // An empty match may follow directly on a non-empty one, as at 3 in "axxb". After an empty match
  // the search moves on by a whole code point: in "가😀" it goes from 0 to 3 to 7, not into the
  // middle of a sequence.
  const Case cases[] = {
      {"x*", "axxb", {{0, 0}, {1, 3}, {3, 3}, {4, 4}}},
      {"", "가😀", {{0, 0}, {3, 3}, {7, 7}}},
      {R"(\b)", "ab 가", {{0, 0}, {2, 2}, {3, 3}, {6, 6}}},
      {"", "", {{0, 0}}},
      {"(?=가)", "가가", {{0, 0}, {3, 3}}},
      {"a|", "aba", {{0, 1}, {1, 1}, {2, 3}, {3, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(spans(Regex(c.pattern).find_all(c.subject)), c.spans);
    std::vector<std::pair<std::size_t, std::size_t>> bare;
    // The callback form must report the same spans as the list.
    Regex(c.pattern).for_each_span(c.subject,
                                   [&](ByteSpan s) { bare.emplace_back(s.start, s.end); });
    EXPECT_EQ(bare, c.spans);
  }
}

TEST(Regex, InvalidUtf8SubjectsAreMatchedAround) {
  // The lone 0xFF and the three bytes of an encoded surrogate belong to no match, so they split
  // the words around them.
  EXPECT_EQ(texts(Regex(R"(\w+)").find_all("ab\xFF"
                                           "cd\xED\xA0\x80"
                                           "가")),
            (Texts{"ab", "cd", "가"}));
  EXPECT_TRUE(Regex(".").find_all("\xFF\xFE").empty());
  EXPECT_FALSE(
      Regex("a.b").search("a\xFF"
                          "b"));
  EXPECT_NO_THROW(Regex("").find_all("\xC0\x80\xEA"));
  // Bytes that are not UTF-8 are copied to the result unchanged.
  EXPECT_EQ(Regex("b").replace_all("a\xFF"
                                   "b",
                                   "X"),
            "a\xFF"
            "X");
  // A start inside a sequence moves on to the next whole code point.
  const auto m = Regex(R"(\p{Hangul})").find("가나", 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start(), 3u);
}

TEST(Regex, FullMatchTriesEveryAlternative) {
  EXPECT_TRUE(Regex(R"(\d+)").full_match("123"));
  EXPECT_FALSE(Regex(R"(\d+)").full_match("123a"));
  EXPECT_FALSE(Regex(R"(\d+)").full_match("a123"));
  // The first alternative matches "a" and stops short of the end. A plain search checked
  // afterwards for its length would fail here, so the end has to be part of the match.
  EXPECT_TRUE(Regex("a|ab").full_match("ab"));
  EXPECT_TRUE(Regex("안녕.*").full_match("안녕 하세요"));
  EXPECT_TRUE(Regex("").full_match(""));
  // A default string_view has a null data pointer and must behave like an empty string.
  EXPECT_TRUE(Regex("").full_match(std::string_view{}));
}

TEST(Regex, ReplaceAll) {
  const Regex digits(R"(\d+)");
  EXPECT_EQ(digits.replace_all("가1나22다",
                               [](const Match& m) { return "<" + std::string(m.text()) + ">"; }),
            "가<1>나<22>다");
  // A replacement given as a string is literal: $0 and \1 do not refer to groups.
  EXPECT_EQ(Regex(R"(\.)").replace_all("a.b.", "$0\\1"), "a$0\\1b$0\\1");
  // The empty pattern matches before 가, before 나 and at the end, which gives three bars.
  EXPECT_EQ(Regex("").replace_all("가나", "|"), "|가|나|");
  EXPECT_EQ(digits.replace_all("없음", "#"), "없음");
  // The callback may use regexes itself on the same thread.
  const Regex inner(R"([aeiou])");
  EXPECT_EQ(Regex(R"(\w+)").replace_all("hello big world",
                                        [&](const Match& m) {
                                          return inner.replace_all(m.text(), "*") + "/" +
                                                 std::to_string(inner.find_all(m.text()).size());
                                        }),
            "h*ll*/2 b*g/1 w*rld/1");
}

TEST(Regex, EscapeMakesLiterals) {
  // The explicit length keeps the NUL inside the string. The last entry holds quoting marks that
  // would break an escape made by wrapping the text in \Q and \E.
  const std::string literals[] = {
      "a.b*c", "(x)[y]{z}", "$^|?+\\", "가.나 😀", "a b#c-d/e", std::string("a\0b", 3), "\\E\\Q"};
  for (const auto& s : literals) {
    SCOPED_TRACE(s);
    EXPECT_TRUE(Regex(escape(s)).full_match(s));
  }
  EXPECT_FALSE(Regex(escape("a.b")).search("axb"));
}

TEST(Regex, BadPatternsThrowWithMessageAndOffset) {
  struct Case {
    std::string pattern;
    const char* message;
  };
  // Offsets count bytes, so the error after "가[" is at 3 + 1 = 4. Messages are compared whole,
  // wording included.
  const Case cases[] = {
      {"(ab", "invalid regex at offset 3: missing closing parenthesis"},
      {"가[", "invalid regex at offset 4: missing terminating ] for character class"},
      {"a\xFF", "invalid regex at offset 1: UTF-8 error: illegal byte (0xfe or 0xff)"},
      {R"(a\C)", "invalid regex at offset 3: using \\C is disabled by the application"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    try {
      Regex re(c.pattern);
      // Without this, a pattern that compiled by mistake would let the case pass.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Regex, StartPastTheEndIsRefused) {
  EXPECT_THROW((void)Regex("a").search("abc", 4), std::out_of_range);
  // An offset equal to the length is allowed, and a pattern such as $ can still match there.
  EXPECT_FALSE(Regex("a").search("abc", 3));
  EXPECT_TRUE(Regex("$").search("abc", 3));
}

TEST(Regex, OneMegabyteSubject) {
  std::string subject;
  const std::string unit = "가나다 ";
  while (subject.size() < (1u << 20)) subject += unit;
  // One unit is 10 bytes, 4 code points and one space, and the counts below follow from that.
  const std::size_t units = subject.size() / unit.size();
  subject += "끝";

  EXPECT_EQ(Regex(R"(\w+)").find_all(subject).size(), units + 1);
  const auto end = Regex("끝").find(subject);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->cp_start(subject), units * 4);
  // Repeats with backtracking state over the whole subject.
  EXPECT_TRUE(Regex("(?:가|나|다| )*끝").full_match(subject));
  EXPECT_TRUE(Regex(R"((?:(\w+)\s)+끝)").search(subject));
  EXPECT_EQ(Regex(" ").replace_all(subject, "").size(), subject.size() - units);
}

TEST(Regex, RunawayBacktrackingIsAnErrorNotANoMatch) {
  // A run of a's can be split into ones and twos in a number of ways that grows exponentially. The
  // trailing b makes each split fail, so the search hits its limit and has to throw instead of
  // answering "no match".
  const Regex re("^(a|aa)+$");
  EXPECT_THROW((void)re.search(std::string(60, 'a') + "b"), RegexError);
  EXPECT_TRUE(re.search(std::string(60, 'a')));
}

TEST(Regex, SharedAcrossThreads) {
  const Regex re(R"((?<word>\p{Hangul}+)(\d*))");
  std::string subject;
  for (int i = 0; i < 2000; ++i) subject += "가나" + std::to_string(i % 10) + " ";
  const Regex whole(R"((?:\p{Hangul}+\d )+)");  // its whole-subject form is built on first use
  // Each thread adds to its own element, so no lock is needed, and the totals are read after the
  // joins.
  std::vector<int> counts(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // The threads may arrive here together while the whole-subject form is still to be built. A
      // wrong answer leaves that thread's count at 0 and fails the check below.
      if (!whole.full_match(subject)) return;
      for (int round = 0; round < 5; ++round) {
        for (const auto& m : re.find_all(subject)) {
          if (m.named("word") == "가나" && m.text(2).size() == 1) ++counts[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int c : counts) EXPECT_EQ(c, 2000 * 5);
}

}  // namespace
}  // namespace vl::text
