/*
 * Converts between time points and ISO-8601 text. Formatting goes through to_iso_with_offset, with
 * an offset of zero for stored timestamps. Parsing walks a Cursor over the text, checks the date,
 * time and zone in turn and yields a UTC instant, or nullopt at the first mismatch. The text form
 * of to_utc_iso chains the two, so accepted spellings of one instant end up as the same string.
 */
#include "core/time.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>

#include "platform/system.hpp"

namespace vl {

std::string to_iso_with_offset(SysTime t, std::chrono::minutes offset) {
  using namespace std::chrono;
  // The offset is added before splitting into fields: 09:30 UTC at +540 minutes prints as 18:30
  // with "+09:00", possibly on another date.
  auto local = t + offset;
  // floor rounds down also for times before 1970, so the time of day is not negative.
  auto day = date::floor<date::days>(local);
  date::year_month_day ymd{day};
  date::hh_mm_ss<milliseconds> hms{local - day};
  const auto off = offset.count();
  const char sign = off < 0 ? '-' : '+';
  // The sign is printed apart, so the division works on the size: -90 gives "-", 90 / 60 = 1 and
  // 90 % 60 = 30, thus "-01:30".
  const auto abs_off = off < 0 ? -off : off;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}",
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count(), hms.subseconds().count(), sign, abs_off / 60,
                     abs_off % 60);
}

std::string to_utc_iso(SysTime t) {
  return to_iso_with_offset(t, std::chrono::minutes{0});
}

std::string utc_now() {
  return to_utc_iso(clock()->now());
}

std::chrono::minutes local_offset(SysTime t) {
  // The offset is asked for at `t`, not for the present, because daylight saving can change it
  // over the year.
  return std::chrono::minutes{platform::local_utc_offset_minutes(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(t)))};
}

namespace {

struct Cursor {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  char peek() const { return done() ? '\0' : s[i]; }
  // Reads exactly n digits. On failure neither the position nor `out` changes.
  bool digits(int n, int& out) {
    if (i + static_cast<std::size_t>(n) > s.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + static_cast<std::size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += static_cast<std::size_t>(n);
    out = v;
    return true;
  }
  // At the end peek gives '\0', so eating a real character fails there without a bounds check.
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
};

}  // namespace

std::optional<IsoDateTime> parse_iso8601(std::string_view text) {
  using namespace std::chrono;
  Cursor c{text};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (!c.digits(4, y) || !c.eat('-') || !c.digits(2, mo) || !c.eat('-') || !c.digits(2, d)) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                           date::day{static_cast<unsigned>(d)}};
  // Rejects dates the calendar lacks, such as 2026-02-30.
  if (!ymd.ok()) return std::nullopt;
  std::optional<minutes> offset;
  // A date alone is valid and means midnight with no offset.
  if (!c.done()) {
    if (!c.eat('T') && !c.eat('t') && !c.eat(' ')) return std::nullopt;
    if (!c.digits(2, h) || !c.eat(':') || !c.digits(2, mi)) return std::nullopt;
    if (c.eat(':')) {
      if (!c.digits(2, sec)) return std::nullopt;
      if (c.eat('.') || c.eat(',')) {
        int ndig = 0;
        int frac = 0;
        while (!c.done() && std::isdigit(static_cast<unsigned char>(c.peek()))) {
          // Digits after the third are consumed but not counted in, which also keeps `frac` from
          // overflowing on long fractions.
          if (ndig < 3) frac = frac * 10 + (c.peek() - '0');
          ++ndig;
          ++c.i;
        }
        if (ndig == 0) return std::nullopt;
        // Scales short fractions to milliseconds: ".5" gives 5, then 50, then 500; ".1239" stays
        // at 123.
        for (int k = ndig; k < 3; ++k) frac *= 10;
        ms = frac;  // extra precision beyond milliseconds is truncated
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
    if (c.eat('Z') || c.eat('z')) {
      offset = minutes{0};
    } else if (c.peek() == '+' || c.peek() == '-') {
      const int sign = c.peek() == '-' ? -1 : 1;
      ++c.i;
      int oh = 0, om = 0;
      if (!c.digits(2, oh)) return std::nullopt;
      if (c.eat(':')) {
        if (!c.digits(2, om)) return std::nullopt;
      } else if (!c.done()) {
        if (!c.digits(2, om)) return std::nullopt;
      }
      if (oh > 23 || om > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-01:30" is -90.
      offset = minutes{sign * (oh * 60 + om)};
    }
    if (!c.done()) return std::nullopt;
  }
  auto local = SysTime{date::sys_days{ymd}.time_since_epoch()} + hours{h} + minutes{mi} +
               seconds{sec} + milliseconds{ms};
  // Local time minus offset is UTC: 18:30 at +09:00 becomes 09:30. Without an offset the fields
  // are taken as UTC already.
  return IsoDateTime{offset ? local - *offset : local, offset};
}

std::optional<std::string> to_utc_iso(std::string_view text) {
  auto parsed = parse_iso8601(text);
  if (!parsed) return std::nullopt;
  return to_utc_iso(parsed->utc);
}

}  // namespace vl
