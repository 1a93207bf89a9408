// The publisher's rules that need no browser: the visibility gate, the minute grid, the post
// number among adverts and older posts, labels inside labels, and the title read back.
#include <gtest/gtest.h>

#include "browser/errors.hpp"
#include "publish/naver/publisher.hpp"

namespace vl::publish::naver::publisher {
namespace {

// Checks the publishing decisions that work on plain values read from the page. These labels tie
// the stored visibility values to the Korean texts on the screen; both the gate before confirming
// and the reading of a finished post use them. The other tests cover the scheduled time, the
// search for the new post's number on the blog home, the comparison of the title read back, and
// the recognition of a closed page.
const Labels kLabels = {{"public", "전체공개"},
                        {"neighbor", "이웃공개"},
                        {"mutual", "서로이웃공개"},
                        {"private", "비공개"}};

TEST(PublisherRules, TheGatePassesOnlyTheWantedVisibilityCheckedAlone) {
  const auto radio = [](std::string label, bool checked) {
    // The label is moved in the last place of the braces; these are evaluated left to right, so
    // the id is built while the text is still there.
    return RadioState{"r-" + label, checked, std::move(label)};
  };
  struct Case {
    const char* name;
    std::vector<RadioState> states;
    std::string visibility;
    // Empty means the gate lets the job pass; otherwise this is the text of the refusal.
    std::optional<std::string> reason;
  };
  // "현재" is no visibility label, so its checked radio does not count as a second choice. A checked
  // radio with an empty label does not pass either, and an unknown value such as "secret" is
  // refused whatever is checked.
  const Case cases[] = {
      {"the wanted one alone, beside the time option",
       {radio("전체공개", false), radio("비공개", true), radio("현재", true)},
       "private",
       std::nullopt},
      {"nothing readable checked",
       {radio("", true), radio("비공개", false)},
       "private",
       "공개 설정을 확인할 수 없다. 라디오 라벨을 읽지 못했다."},
      {"two checked",
       {radio("전체공개", true), radio("비공개", true)},
       "private",
       "공개 설정이 둘 이상 선택돼 있다: 전체공개, 비공개"},
      {"another one checked",
       {radio("전체공개", true), radio("비공개", false)},
       "private",
       "공개 설정이 의도와 다르다 (원함 비공개, 실제 전체공개)"},
      {"a value without a label",
       {radio("전체공개", true)},
       "secret",
       "공개범위 라벨을 모른다: secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_visibility(c.states, c.visibility, kLabels), c.reason);
  }
}

TEST(PublisherRules, MinutesRoundDownToTheGrid) {
  // Minutes fall to the ten below, so 59 gives 50 and the hour never changes.
  const std::pair<int, int> cases[] = {{7, 0}, {10, 10}, {59, 50}, {0, 0}};
  for (const auto& [minute, want] : cases) EXPECT_EQ(floor_minute(minute), want) << minute;
}

TEST(PublisherRules, TheScheduleIsPickedInKoreanTimeWhateverItsOffset) {
  struct Case {
    const char* stored;
    int year, month, day, hour, minute;
  };
  // A text without a zone is read as Korean time. 23:59 at -01:00 is 00:59 UTC on 5 March and
  // 09:59 in Korea, and 15:10 UTC on 31 December falls in the next year. The minute stays 59 here:
  // the grid is not applied in this step.
  const Case cases[] = {{"2026-03-05T00:30:00Z", 2026, 3, 5, 9, 30},
                        {"2026-03-05T00:30:00+00:00", 2026, 3, 5, 9, 30},
                        {"2026-03-04T23:59:00-01:00", 2026, 3, 5, 9, 59},
                        {"2026-12-31T20:00:00", 2026, 12, 31, 20, 0},
                        {"2026-12-31T15:10:00Z", 2027, 1, 1, 0, 10}};
  for (const auto& c : cases) {
    const auto t = schedule_time(c.stored);
    ASSERT_TRUE(t) << c.stored;
    EXPECT_EQ((std::vector<int>{t->year, t->month, t->day, t->hour, t->minute}),
              (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute}))
        << c.stored;
  }
  EXPECT_FALSE(schedule_time("내일 아침"));
}

TEST(PublisherRules, ThePostNumberIsOursNotTheAdvertsNorAnOlderOnesOfTheSameTitle) {
  // Pairs of element id and text in page order. The new post has a double space and a second line
  // in its text, the older one has exactly the same title, and the banner has the title but no
  // number in its id.
  const std::vector<std::pair<std::string, std::string>> home = {
      {"post-view224999999999", "다른 가게 광고"},
      {"post-view224000000502", "망원동  카페 온실 후기\n3분 전"},
      {"post-view224000000101", "망원동 카페 온실 후기"},
      {"banner", "망원동 카페 온실 후기"}};
  // Runs of spaces are evened out before comparing, and the first match in page order is taken,
  // ahead of the older 224000000101.
  EXPECT_EQ(match_log_no(home, "망원동 카페 온실 후기"), "224000000502");
  // The older post of the same title was there before confirm: never ours.
  EXPECT_EQ(match_log_no(home, "망원동 카페 온실 후기", {"224000000502", "224000000101"}),
            std::nullopt);
  // A blank title must match nothing, since empty text is contained in every entry.
  EXPECT_EQ(match_log_no(home, "   "), std::nullopt);
  EXPECT_EQ(log_nos_in_html(R"(<div id="post-view224000000101"></div><div id='post-view7'>)"),
            (std::set<std::string>{"224000000101", "7"}));
}

TEST(PublisherRules, TheLongestLabelIsReadFirst) {
  // "서로이웃공개" ends in "이웃공개", so trying the shorter label first would report a mutual post as
  // neighbor.
  EXPECT_EQ(visibility_from_text("2026. 3. 5. · 서로이웃공개", kLabels), "mutual");
  EXPECT_EQ(visibility_from_text("이웃공개 글", kLabels), "neighbor");
  EXPECT_EQ(visibility_from_text("2026. 3. 5.", kLabels), std::nullopt);
}

TEST(PublisherRules, TheTitleReadBackHoldsTheWholeTitleAndLittleMore) {
  // Thirty syllables of three UTF-8 bytes each, 90 bytes in all. Cutting at byte 60 in the table
  // leaves exactly 20 whole syllables.
  const std::string thirty = "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나";
  struct Case {
    std::string read;
    std::string wanted;
    bool ok;
  };
  // Spaces are trimmed and evened out, the no-break space included. A short remainder such as "
  // old" is tolerated, but the longer " 옛날 제목" is not. Two empty titles do not match, so a failed
  // read cannot pass as a success.
  const Case cases[] = {
      {"카페 온실 후기", "카페 온실 후기", true},
      {"카페  온실\u00a0후기 ", " 카페 온실 후기", true},
      {"카페 온실 후기 old", "카페 온실 후기", true},
      {"카페 온실 후기 옛날 제목", "카페 온실 후기", false},
      {"카페 온실 후", "카페 온실 후기", false},  // the editor cut it
      {thirty, thirty, true},
      {thirty.substr(0, 60), thirty, false},
      {"", "", false},
      // Decomposed Hangul reads as the same title.
      {"\u1112\u1161\u11ab", "\ud55c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(title_matches(c.read, c.wanted), c.ok) << c.read;
}

TEST(PublisherRules, AClosedPageIsRecognised) {
  EXPECT_TRUE(is_page_gone(browser::TargetClosedError()));
  // A general error is recognised by its message text, so a closed page is noticed even without
  // the typed error.
  EXPECT_TRUE(is_page_gone(std::runtime_error("Target page, context or browser has been closed")));
  EXPECT_FALSE(is_page_gone(std::runtime_error("Timeout 30000ms exceeded")));
}

}  // namespace
}  // namespace vl::publish::naver::publisher
