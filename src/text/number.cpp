#include "text/number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace vl::text {

long long round_half_even(double x) {
  if (!std::isfinite(x)) throw std::out_of_range("round_half_even: value is not finite");
  const double whole = std::floor(x);
  // Exact: the fraction of a double below 2^52 is representable, above it there is none.
  const double frac = x - whole;
  double r = whole;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(whole, 2.0) != 0.0)) r = whole + 1.0;
  // 2^63: the first value a long long cannot hold; -2^63 itself fits.
  constexpr double kLimit = 9223372036854775808.0;
  if (r >= kLimit || r < -kLimit)
    throw std::out_of_range("round_half_even: value outside long long");
  return static_cast<long long>(r);
}

double round_half_even(double x, int digits) {
  if (!std::isfinite(x)) return x;
  if (x == 0.0) return 0.0;
  // Past ±400 places every double is either kept whole or rounds to zero.
  digits = std::clamp(digits, -400, 400);

  // Shortest round-trip text in the form "[-]d[.ddd]e±XX".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = text.front() == '-';
  const std::size_t e_pos = text.find('e');
  std::string mantissa;
  for (char c : text.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0))) {
    if (c != '.') mantissa += c;
  }
  int exponent = 0;
  const std::string_view exp_text = text.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);

  // x = 0.mantissa × 10^(exponent + 1); the first `keep` mantissa digits stay.
  const long keep = static_cast<long>(exponent) + 1 + digits;
  const auto n = static_cast<long>(mantissa.size());
  if (keep >= n) return x;
  if (keep < 0) return 0.0;  // below a tenth of the last kept place

  std::string kept = mantissa.substr(0, static_cast<std::size_t>(keep));
  const char first_dropped = mantissa[static_cast<std::size_t>(keep)];
  // Shortest text has no trailing zeros, so anything after the first dropped digit is non-zero.
  const bool more_dropped = keep + 1 < n;
  const bool last_kept_odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
  const bool up = first_dropped > '5' || (first_dropped == '5' && (more_dropped || last_kept_odd));
  if (up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  if (kept.find_first_not_of('0') == std::string::npos) return 0.0;

  // kept × 10^-digits, read back as the nearest double.
  std::string out = (negative ? "-" : "") + kept + "e" + std::to_string(-digits);
  double value = 0.0;
  if (std::from_chars(out.data(), out.data() + out.size(), value).ec != std::errc{}) {
    // Rounding up past the largest double.
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  return value;
}

std::string format_thousands(long long n) {
  // Through unsigned so that the lowest long long has a magnitude.
  const unsigned long long mag =
      n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  const std::string digits = std::to_string(mag);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (n < 0) out += '-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace vl::text
