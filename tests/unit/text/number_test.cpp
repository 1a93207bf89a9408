/*
 * Checks rounding of ties to the even neighbour, to an integer and to decimal places, and the
 * grouping of digits by commas. The integer form throws when the result cannot be held, while the
 * decimal form passes NaN and infinity through. Most of the checks run over tables of input and
 * exact expected output.
 */
#include "text/number.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vl::text {
namespace {

TEST(TextNumber, RoundHalfEvenToInteger) {
  struct Case {
    double in;
    long long out;
  };
  const Case cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.675, 3},
      {0.49999999999999994, 0},  // largest double below 0.5
      {2.5000000000000004, 3},   // just above a half
      {-2.4999999999999996, -2},
      {1e15 + 0.5, 1000000000000000},
      {4503599627370497.0, 4503599627370497},  // 2^52 + 1: no fraction left
      {-9223372036854775808.0, LLONG_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_half_even(c.in), c.out);
  }
  // The fourth value is 2^63, one past LLONG_MAX, while -2^63 still fits and stands in the table
  // above.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 9223372036854775808.0, -1e19}) {
    EXPECT_THROW(round_half_even(bad), std::out_of_range) << bad;
  }
}

TEST(TextNumber, RoundHalfEvenToDecimalPlaces) {
  struct Case {
    double in;
    int digits;
    double out;
  };
  // Ties are judged on the decimal as written: 2.675 is stored slightly below the tie and still
  // gives 2.68. Negative digits round left of the point, so 1250 at -2 is a tie that goes to 1200,
  // and 1251 is past it and goes to 1300.
  const Case cases[] = {
      {0.125, 2, 0.12},   {0.135, 2, 0.14},  {2.675, 2, 2.68},    {2.665, 2, 2.66},
      {1.005, 2, 1.0},    {0.015, 2, 0.02},  {0.005, 2, 0.0},     {0.0051, 2, 0.01},
      {-0.125, 2, -0.12}, {9.995, 2, 10.0},  {99.5, 0, 100.0},    {0.5, 0, 0.0},
      {1250, -2, 1200},   {1350, -2, 1400},  {1251, -2, 1300},    {123.456, 5, 123.456},
      {1e-20, 2, 0.0},    {1e300, 2, 1e300}, {0.1 + 0.2, 1, 0.3}, {12.345, 1, 12.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " @" << c.digits);
    EXPECT_EQ(round_half_even(c.in, c.digits), c.out);
  }
  // Negative zero compares equal to zero, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(round_half_even(-0.001, 2)));
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
  EXPECT_EQ(round_half_even(HUGE_VAL, 2), HUGE_VAL);
  // The largest double is about 1.8e308, which rounds up to 2e308 and overflows to infinity.
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::max(), -308), HUGE_VAL);
}

TEST(TextNumber, FormatThousands) {
  struct Case {
    long long in;
    const char* out;
  };
  // LLONG_MIN has no positive counterpart in long long, and the sign of -999 must not count as a
  // digit and bring in a comma.
  const Case cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {-999, "-999"},
      {1234567, "1,234,567"},
      {-1234567, "-1,234,567"},
      {100000, "100,000"},
      {LLONG_MAX, "9,223,372,036,854,775,807"},
      {LLONG_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_thousands(c.in), c.out);
}

}  // namespace
}  // namespace vl::text
