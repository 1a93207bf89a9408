#pragma once
// Rounding with halves to the even neighbour, and number display.
#include <string>

namespace vl::text {

// Nearest integer, halves to the even neighbour (0.5 → 0, 1.5 → 2, 2.5 → 2, -1.5 → -2).
// It rounds the double as stored; a decimal literal that reads as a half (2.5) is stored exactly,
// so this matches the text. Throws std::out_of_range for NaN, infinities and values outside
// long long.
long long round_half_even(double x);

// `x` rounded to `digits` decimal places (negative: to tens, hundreds, …), halves to even.
// It rounds the shortest decimal text that reads back as `x`, not the binary value: 2.675 is
// stored as 2.67499999…, yet it is written, shown and read as "2.675", so it rounds to 2.68;
// 0.125 → 0.12, 0.135 → 0.14. NaN and infinities come back unchanged; zero results are +0.0.
double round_half_even(double x, int digits);

// "1,234,567", "-1,234,567".
std::string format_thousands(long long n);

}  // namespace vl::text
