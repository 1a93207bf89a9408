/*
 * Pins the numbers and texts behind a folder's progress bar, mostly as tables of input and
 * expected result run in a loop. Phase starts and spans come first, and the vision percent and the
 * wire events that follow are built on them. The later tests feed stored event records to
 * to_progress_event and compare the written body as exact text, or expect no event at all. The
 * tables share no state, so a row can be added without touching the others, but changing a span
 * means changing rows in several tests.
 */
#include <gtest/gtest.h>

#include "contracts/folder_events.hpp"
#include "db/repo/events.hpp"
#include "folders/progress.hpp"

namespace vl::folders {
namespace {

// Each start plus its span is the next phase's start, as in 5 + 14 = 19 and 19 + 37 = 56, so the
// bar has no gaps or overlaps. Done sits at 100 with nothing left to cover.
TEST(FolderProgress, PhasesDivideTheBarByMeasuredDuration) {
  struct Case {
    Phase phase;
    int start, span;
  };
  const Case cases[] = {
      {Phase::crawl, 0, 5},  {Phase::vision, 5, 14},      {Phase::writing, 19, 37},
      {Phase::gates, 56, 6}, {Phase::publishing, 62, 38}, {Phase::done, 100, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(to_text(tc.phase));
    EXPECT_EQ(start_percent(tc.phase), tc.start);
    EXPECT_EQ(span_of(tc.phase), tc.span);
  }
}

// The percent is 5, the vision start, plus the done share of the 14 point span, rounded. An exact
// half goes to the even neighbour, so 1 of 4 gives 3.5, then 4, then 9, while 3 of 4 gives 10.5,
// then 10, then 15. A total of zero or below stays at 5.
TEST(FolderProgress, VisionPercentMovesThroughItsSpanWithHalvesToEven) {
  struct Case {
    int done, total, percent;
  };
  const Case cases[] = {
      {2, 4, 12}, {0, 4, 5},  {4, 4, 19}, {1, 4, 9},  // 3.5 → 4
      {3, 4, 15},                                     // 10.5 → 10
      {1, 28, 5},                                     // 0.5 → 0
      {3, 28, 7},                                     // 1.5 → 2
      {9, 4, 19},  // more done than asked for stops at the writing start
      {0, 0, 5},  {3, -2, 5},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.done) + "/" + std::to_string(tc.total));
    EXPECT_EQ(vision_percent(tc.done, tc.total), tc.percent);
  }
}

// A round covers 8 photos, and its seconds are rounded up to whole minutes after the rounds are
// added. 9 photos take 2 rounds, 80 s, so 120; 17 take 3 rounds, exactly 120 s, so still 120; 25
// take 4 rounds, 160 s, so 180.
TEST(FolderProgress, VisionPromiseCountsRoundsOfBatchesInWholeMinutes) {
  struct Case {
    int count;
    std::int64_t seconds;
  };
  // 4 photos a request, 2 requests a round, 40 s a round, at least a minute.
  const Case cases[] = {{0, 60}, {1, 60}, {8, 60}, {9, 120}, {16, 120}, {17, 120}, {25, 180}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.count);
    EXPECT_EQ(vision_promise(tc.count), tc.seconds);
  }
}

// One second past a minute already counts as the next one, so 61 reads as two minutes. Zero still
// reads as one minute.
TEST(FolderProgress, PromiseTextRoundsUpToWholeMinutes) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {61, "2분 안"},  {60, "1분 안"}, {120, "2분 안"},
      {121, "3분 안"}, {1, "1분 안"},  {0, "1분 안"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.seconds);
    EXPECT_EQ(promise_text(tc.seconds), tc.text);
  }
}

// untilPercent is the end of the phase's span, for example 19 + 37 = 56 for writing. It comes with
// expectedSeconds and promiseSeconds or all three are null: they need the working status and a
// phase other than vision or done.
TEST(FolderProgress, ProgressEventCreepsOnlyThroughTimedPhasesWhileWorking) {
  struct Case {
    const char* label;
    db::repo::Json payload;
    // The whole body is compared as text, so member order, explicit nulls and number forms such as
    // 60.0 against 42 are part of what is fixed here.
    const char* wire;
  };
  const Case cases[] = {
      {"crawl",
       {{"status", "working"}, {"phase", "crawl"}, {"percent", 0}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":"crawl","percent":0,)"
       R"("untilPercent":5,"expectedSeconds":11.7,"promiseSeconds":60.0,"waitSeconds":null})"},
      {"writing",
       {{"status", "working"}, {"phase", "writing"}, {"percent", 19}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":"writing","percent":19,)"
       R"("untilPercent":56,"expectedSeconds":88.0,"promiseSeconds":180.0,"waitSeconds":null})"},
      {"gates",
       {{"status", "working"}, {"phase", "gates"}, {"percent", 56}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":"gates","percent":56,)"
       R"("untilPercent":62,"expectedSeconds":14.1,"promiseSeconds":60.0,"waitSeconds":null})"},
      {"publishing, pacing",
       {{"status", "working"}, {"wait_seconds", 42}, {"phase", "publishing"}, {"percent", 62}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":"publishing","percent":62,)"
       R"("untilPercent":100,"expectedSeconds":90.0,"promiseSeconds":180.0,"waitSeconds":42})"},
      {"vision moves by real progress",
       {{"status", "working"}, {"phase", "vision"}, {"percent", 12}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":"vision","percent":12,)"
       R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})"},
      {"not working",
       {{"status", "review"}, {"phase", "writing"}, {"percent", 19}},
       R"({"folderId":"fld_1","status":"review","message":"m","phase":"writing","percent":19,)"
       R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})"},
      {"done",
       {{"status", "working"}, {"phase", "done"}, {"percent", 100}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":"done","percent":100,)"
       R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})"},
      {"status only",
       {{"status", "ready"}},
       R"({"folderId":"fld_1","status":"ready","message":"m","phase":null,"percent":null,)"
       R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})"},
      {"members of the wrong kind are left out",
       {{"status", "working"}, {"phase", 3}, {"percent", "40"}, {"wait_seconds", 1.5}},
       R"({"folderId":"fld_1","status":"working","message":"m","phase":null,"percent":null,)"
       R"("untilPercent":null,"expectedSeconds":null,"promiseSeconds":null,"waitSeconds":null})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    db::repo::EventRecord record;
    record.entity_type = db::EventEntity::folder;
    record.entity_id = "fld_1";
    record.message = "m";
    record.payload = tc.payload;
    const auto event = to_progress_event(record);
    // Stops here when there is no event, because the next line dereferences it.
    ASSERT_TRUE(event);
    EXPECT_EQ(contract::write_body(*event), tc.wire);
  }
}

// Status and folder id are required, unlike phase, percent and wait_seconds, which turn into null
// when their kind is wrong. A bad status drops the whole record.
TEST(FolderProgress, RecordsWithoutFolderOrStatusAreSkipped) {
  struct Case {
    const char* label;
    std::optional<std::string> entity_id;
    db::repo::Json payload;
  };
  const Case cases[] = {
      {"no folder id", std::nullopt, {{"status", "working"}}},
      {"no status", "fld_1", {{"phase", "crawl"}}},
      {"status not text", "fld_1", {{"status", 3}}},
      {"status outside the list", "fld_1", {{"status", "sleeping"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    db::repo::EventRecord record;
    record.entity_type = db::EventEntity::folder;
    record.entity_id = tc.entity_id;
    record.payload = tc.payload;
    EXPECT_FALSE(to_progress_event(record));
  }
}

}  // namespace
}  // namespace vl::folders
