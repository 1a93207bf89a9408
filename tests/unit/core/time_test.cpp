/*
 * Checks the one text form in which times are stored and the looser forms that can be read back.
 * Writing depends on the clock in force, so the first case installs a fixed one; parsing depends
 * on its input alone.
 */
#include <gtest/gtest.h>

#include "core/time.hpp"
#include "support/manual_clock.hpp"

namespace vl {
namespace {

TEST(Time, StoredFormatIsUtcWithMillisecondsAndOffset) {
  test::ScopedClock c(
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:30:00.125Z")));
  EXPECT_EQ(utc_now(), "2026-03-01T09:30:00.125+00:00");
}

TEST(Time, ParseKeepsOffsetAndConvertsToUtc) {
  struct Case {
    const char* in;
    const char* utc;
    std::optional<int> offset_minutes;
  };
  // UTC is local time minus the offset: 00:10 at -0130 is 01:40. Text without an offset is taken
  // as UTC but reports none, which differs from a stated offset of 0. Digits beyond milliseconds
  // are cut off.
  const Case cases[] = {
      {"2026-03-01T18:30:00.125+09:00", "2026-03-01T09:30:00.125+00:00", 540},
      {"2026-03-01T09:30:00Z", "2026-03-01T09:30:00.000+00:00", 0},
      {"2026-03-01 09:30", "2026-03-01T09:30:00.000+00:00", std::nullopt},
      {"2026-03-01T00:10:00-0130", "2026-03-01T01:40:00.000+00:00", -90},
      {"2026-03-01T09:30:00.123456+00:00", "2026-03-01T09:30:00.123+00:00", 0},
      {"2026-03-01", "2026-03-01T00:00:00.000+00:00", std::nullopt},
      {"2024-02-29T23:59:59.999+00:00", "2024-02-29T23:59:59.999+00:00", 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.in);
    auto p = parse_iso8601(tc.in);
    ASSERT_TRUE(p);
    EXPECT_EQ(to_utc_iso(p->utc), tc.utc);
    if (tc.offset_minutes) {
      ASSERT_TRUE(p->offset);
      EXPECT_EQ(p->offset->count(), *tc.offset_minutes);
    } else {
      EXPECT_FALSE(p->offset);
    }
  }
}

TEST(Time, ParseRefusesMalformedText) {
  // "2026-02-30" has the right shape but names no real day, and text left over after a valid time
  // is refused as well.
  for (const char* bad : {"", "2026-02-30", "2026-3-1", "2026-03-01T25:00", "2026-03-01T09:30:00+9",
                          "2026-03-01T09:30:00.", "2026-03-01T09:30:00Zjunk", "yesterday"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_iso8601(bad));
  }
}

}  // namespace
}  // namespace vl
