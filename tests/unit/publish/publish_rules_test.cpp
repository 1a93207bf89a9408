// Korean time for every schedule, and which jobs may have pressed the confirm button.
#include "publish/publish_rules.hpp"

#include <gtest/gtest.h>

#include "support/manual_clock.hpp"

namespace vl::publish {
namespace {

// Checks the time rules and the submit rule that publishing shares. Stored texts go through
// parse_moment, which uses their own zone or, for bare ones, the rule passed in; to_kst_iso and
// kst_day then give the Korean text and day of that moment. Separately, maybe_submitted judges
// from a job's trace whether its post may already be out.
TEST(PublishKoreanTime, StoredTextsReadWithTheirZoneOrTheRuleForBareOnes) {
  struct Case {
    const char* text;
    BareTime bare;
    const char* kst;  // nullptr: not a time
  };
  // The rule for bare texts has no effect on a text with a zone. 19:30 at -05:00 is 00:30 UTC on
  // the next day, hence 09:30 in Korea. A space in place of the T and missing seconds are
  // accepted.
  const Case cases[] = {
      {"2026-03-05T00:30:00Z", BareTime::korean, "2026-03-05T09:30:00.000+09:00"},
      {"2026-03-05T00:30:00+00:00", BareTime::korean, "2026-03-05T09:30:00.000+09:00"},
      {"2026-03-05T09:30:00+09:00", BareTime::utc, "2026-03-05T09:30:00.000+09:00"},
      {"2026-03-04T19:30:00-05:00", BareTime::korean, "2026-03-05T09:30:00.000+09:00"},
      {"2026-03-05T09:30:00", BareTime::korean, "2026-03-05T09:30:00.000+09:00"},
      {"2026-03-05T00:30:00", BareTime::utc, "2026-03-05T09:30:00.000+09:00"},
      {"2026-03-05 09:30", BareTime::korean, "2026-03-05T09:30:00.000+09:00"},
      {"다음 주 화요일", BareTime::korean, nullptr},
      {"", BareTime::utc, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto at = parse_moment(c.text, c.bare);
    // Rows that are not a time end here, because the lines below dereference the result.
    if (!c.kst) {
      EXPECT_FALSE(at);
      continue;
    }
    ASSERT_TRUE(at);
    EXPECT_EQ(to_kst_iso(*at), c.kst);
  }
}

TEST(PublishKoreanTime, TheKoreanDayTurnsAtFifteenHundredUtc) {
  using namespace std::chrono;
  // Korea is nine hours ahead, so this is 23:59:59.999 on 4 March there, and one millisecond later
  // the day changes.
  EXPECT_EQ(kst_day(test::at_utc("2026-03-04T14:59:59.999Z")), sys_days{2026y / March / 4});
  EXPECT_EQ(kst_day(test::at_utc("2026-03-04T15:00:00Z")), sys_days{2026y / March / 5});
  EXPECT_EQ(kst_day(*parse_moment("2026-03-05T00:30:00Z", BareTime::korean)),
            sys_days{2026y / March / 5});
  EXPECT_EQ(kst_day(*parse_moment("2026-03-05T23:59:00", BareTime::korean)),
            sys_days{2026y / March / 5});
}

TEST(PublishMaybeSubmitted, AnAddressAnAfterSubmitStopOrAReachedSubmitStep) {
  struct Case {
    const char* label;
    SubmitTrace trace;
    bool submitted;
  };
  // The trace holds the address, the error code and the status of the submitting step. An address
  // is enough alone, and so is the after-submit code, even with the step still pending. Otherwise
  // the step decides: running and ok count, failed and pending do not.
  const Case cases[] = {
      {"nothing", {}, false},
      {"address", {"https://blog.example/1", std::nullopt, std::nullopt}, true},
      {"interrupted after submit",
       {std::nullopt, "publish.interrupted_after_submit", "pending"},
       true},
      {"interrupted before", {std::nullopt, "publish.interrupted", "pending"}, false},
      {"submitting running", {std::nullopt, "publish.browser_closed", "running"}, true},
      {"submitting ok", {std::nullopt, "publish.verify_failed", "ok"}, true},
      {"submitting failed", {std::nullopt, "publish.naver_screen_changed", "failed"}, false},
      {"submitting pending", {std::nullopt, std::nullopt, "pending"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(maybe_submitted(c.trace), c.submitted);
  }
}

}  // namespace
}  // namespace vl::publish
