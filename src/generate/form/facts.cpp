#include "generate/form/facts.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "text/number.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

// "원" right after the number; after blanks only when no Hangul syllable follows, or a particle
// does, so that a word that merely starts with "원" is not a price.
#define VL_FACTS_WON R"((?:원|[ \t]+원(?![가-힣])|[ \t]+원(?=[이에은을으도만씩짜])))"
// Digits with or without thousands commas: one group.
#define VL_FACTS_PLAIN R"((?<![0-9,.:])([0-9]{1,3}(?:,[0-9]{3})+|[0-9]+))"
// Ten thousands with thousands after them ("2만", "2.5만", "2만 5천") or thousands alone ("5천"):
// three groups, the ten thousands, the thousands after them, the thousands alone.
#define VL_FACTS_UNITS                                                           \
  R"((?:(?<![0-9.:])([0-9]+(?:\.[0-9]+)?)[ \t]*만(?:[ \t]*([0-9]+)[ \t]*천)?)" \
  R"(|(?<![0-9,.:])([0-9]+)[ \t]*천))"
#define VL_FACTS_RANGE R"([ \t]*[~～〜][ \t]*)"

enum class Amount { plain, units };

struct PriceForm {
  text::Regex re;
  Amount amount;
};

// The patterns read folded text (see fact_fold), whose digits are all ASCII.
struct FactPatterns {
  // Every form of a price, read alike in a post and in its sources. A range's low end counts
  // only in the form of its high end: "2~3만원" does not say that "2" is 20,000 won.
  std::vector<PriceForm> prices{
      {text::Regex(VL_FACTS_PLAIN VL_FACTS_WON), Amount::plain},
      {text::Regex(VL_FACTS_UNITS VL_FACTS_WON), Amount::units},
      {text::Regex(VL_FACTS_PLAIN "(?=" VL_FACTS_RANGE VL_FACTS_PLAIN VL_FACTS_WON ")"),
       Amount::plain},
      {text::Regex(VL_FACTS_UNITS "(?=" VL_FACTS_RANGE VL_FACTS_UNITS VL_FACTS_WON ")"),
       Amount::units},
  };
  text::Regex time{R"((?<![0-9:])([0-9]{1,2}):([0-9]{2})(?![0-9:]))"};
  // An area code, bracketed or not; a four-four service number ("1588-1234") that is not the tail
  // of a longer phone.
  std::vector<text::Regex> phones{
      text::Regex(
          R"((?<![0-9])\(?(0[0-9]{1,3})(?:\)[ \t]?|[-. ])([0-9]{3,4})[-. ]([0-9]{4})(?![0-9]))"),
      text::Regex(R"((?<![0-9]|[0-9][-. )])(1[568][0-9]{2})[-.]([0-9]{4})(?![0-9]))"),
  };
  text::Regex bare{R"((?<![0-9.])([0-9]{1,3}(?:,[0-9]{3})+|[0-9]{3,})(?![0-9]))"};
};

#undef VL_FACTS_WON
#undef VL_FACTS_PLAIN
#undef VL_FACTS_UNITS
#undef VL_FACTS_RANGE

const FactPatterns& fact_patterns() {
  static const FactPatterns patterns;
  return patterns;
}

// Value of a decimal digit of any script. Unicode keeps every script's digits as whole runs of
// ten in ascending order, so the place in the run of Nd code points gives the value.
std::optional<int> fact_digit_value(char32_t cp) {
  if (cp >= U'0' && cp <= U'9') return static_cast<int>(cp - U'0');
  if (cp > 0x10FFFF) return std::nullopt;
  auto is_nd = [](char32_t c) {
    return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
  };
  if (!is_nd(cp)) return std::nullopt;
  char32_t first = cp;
  for (int steps = 0; steps < 256 && first > 0 && is_nd(first - 1); ++steps) --first;
  return static_cast<int>((cp - first) % 10);
}

// The text with every decimal digit written as its ASCII digit and bold marks left out, and where
// each of its bytes came from, so that the patterns see one kind of digit (a leading "0" of a
// phone included), read "**15,000**원" as the reader does, and a hit still quotes the text as
// written.
struct Folded {
  std::string text;
  std::vector<std::size_t> origin;  // one per byte of `text`: where its character starts
  std::vector<std::size_t> ends;    // one per byte of `text`: where its character ends
};

Folded fact_fold(std::string_view s) {
  Folded f;
  f.text.reserve(s.size());
  f.origin.reserve(s.size());
  f.ends.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '*' && i + 1 < s.size() && s[i + 1] == '*') {
      while (i < s.size() && s[i] == '*') ++i;
      continue;
    }
    const auto d = text::decode(s, i);
    if (d.len == 0) break;
    const auto v = d.valid && d.cp > 0x7F ? fact_digit_value(d.cp) : std::nullopt;
    if (v) {
      f.text.push_back(static_cast<char>('0' + *v));
      f.origin.push_back(i);
      f.ends.push_back(i + d.len);
    } else {
      for (std::size_t k = 0; k < d.len; ++k) {
        f.text.push_back(s[i + k]);
        f.origin.push_back(i + k);
        f.ends.push_back(i + k + 1);
      }
    }
    i += d.len;
  }
  return f;
}

// The ASCII digits and, with `keep_point`, the decimal points of a matched number of folded text;
// thousands commas are left out.
std::string fact_ascii_digits(std::string_view s, bool keep_point = false) {
  std::string out;
  for (char c : s)
    if ((c >= '0' && c <= '9') || (keep_point && c == '.')) out.push_back(c);
  return out;
}

// Nothing when the number is too long for a whole number of won.
std::optional<long long> fact_whole(std::string_view digits) {
  long long v = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || p != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return v;
}

// Ten thousands, possibly with a decimal point.
std::optional<long long> fact_ten_thousands(std::string_view written) {
  const std::string number = fact_ascii_digits(written, true);
  const auto point = number.find('.');
  if ((point == std::string::npos ? number.size() : point) > 14) return std::nullopt;
  double v = 0;
  const auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc{} || p != number.data() + number.size()) return std::nullopt;
  return text::round_half_even(v * 10000.0);
}

std::optional<long long> fact_thousands(std::string_view written) {
  const std::string digits = fact_ascii_digits(written);
  if (digits.size() > 15) return std::nullopt;
  const auto v = fact_whole(digits);
  if (!v) return std::nullopt;
  return *v * 1000;
}

std::optional<long long> price_value(const text::Match& m, Amount amount) {
  if (amount == Amount::plain) return fact_whole(fact_ascii_digits(m.text(1)));
  if (m.span(3)) return fact_thousands(m.text(3));
  const auto ten_thousands = fact_ten_thousands(m.text(1));
  if (!ten_thousands || !m.span(2)) return ten_thousands;
  const auto thousands = fact_thousands(m.text(2));
  // Both parts are below 10^18, so the sum stays a long long.
  if (!thousands) return std::nullopt;
  return *ten_thousands + *thousands;
}

// "HH:MM" with the hour taken modulo 24; nothing for an hour above 24 or minutes above 59.
std::optional<std::pair<int, int>> time_value(const text::Match& m) {
  const auto hour = fact_whole(fact_ascii_digits(m.text(1)));
  const auto minute = fact_whole(fact_ascii_digits(m.text(2)));
  if (!hour || !minute || *hour > 24 || *minute >= 60) return std::nullopt;
  return std::pair<int, int>{static_cast<int>(*hour % 24), static_cast<int>(*minute)};
}

std::string time_text(int hour, int minute) {
  std::string out(5, '0');
  out[0] = static_cast<char>('0' + hour / 10);
  out[1] = static_cast<char>('0' + hour % 10);
  out[2] = ':';
  out[3] = static_cast<char>('0' + minute / 10);
  out[4] = static_cast<char>('0' + minute % 10);
  return out;
}

// The digit groups joined.
std::string phone_value(const text::Match& m) {
  std::string out;
  for (std::size_t g = 1; g < m.size(); ++g) out += fact_ascii_digits(m.text(g));
  return out;
}

void add_phones(std::string_view folded, std::unordered_set<std::string>& out) {
  for (const auto& re : fact_patterns().phones)
    for (const auto& m : re.find_all(folded)) out.insert(phone_value(m));
}

// One number as the check reads it, in bytes of the folded text; `known` tells whether the
// sources support it.
struct Reading {
  FactKind kind;
  std::size_t start;
  std::size_t end;
  bool known;
};

// Prices (in order of position), then times, then phones of folded text.
std::vector<Reading> fact_readings(std::string_view text, const Known& known) {
  const FactPatterns& re = fact_patterns();
  std::vector<Reading> out;
  for (const auto& form : re.prices) {
    for (const auto& m : form.re.find_all(text)) {
      const auto v = price_value(m, form.amount);
      out.push_back({FactKind::price, m.start(), m.end(), v && known.prices.count(*v) > 0});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Reading& a, const Reading& b) { return a.start < b.start; });
  for (const auto& m : re.time.find_all(text)) {
    const auto t = time_value(m);
    if (!t) continue;
    const bool supported = known.times.count(time_text(t->first, t->second)) ||
                           known.times.count(time_text((t->first + 12) % 24, t->second));
    out.push_back({FactKind::time, m.start(), m.end(), supported});
  }
  std::vector<Reading> phones;
  for (const auto& phone : re.phones) {
    for (const auto& m : phone.find_all(text))
      phones.push_back(
          {FactKind::phone, m.start(), m.end(), known.phones.count(phone_value(m)) > 0});
  }
  std::stable_sort(phones.begin(), phones.end(),
                   [](const Reading& a, const Reading& b) { return a.start < b.start; });
  out.insert(out.end(), phones.begin(), phones.end());
  return out;
}

// The readings of `original` that `keep` selects, quoted as written: each written piece once, at
// its first occurrence.
template <class Keep>
std::vector<FactHit> fact_hits(std::string_view original, const Known& known, Keep keep) {
  const Folded folded = fact_fold(original);
  std::vector<FactHit> out;
  std::set<std::string_view> seen;
  for (const auto& r : fact_readings(folded.text, known)) {
    if (!keep(r) || r.end <= r.start) continue;
    const std::size_t from = folded.origin[r.start];
    const std::string_view whole = original.substr(from, folded.ends[r.end - 1] - from);
    const std::string_view piece = text::trim(whole);
    if (piece.empty() || !seen.insert(piece).second) continue;
    const std::size_t byte_start = from + static_cast<std::size_t>(piece.data() - whole.data());
    FactHit hit;
    hit.kind = r.kind;
    hit.text = std::string(piece);
    hit.start = text::cp_offset_of_byte(original, byte_start);
    hit.end = hit.start + text::cp_len(piece);
    out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace

Known known(const std::vector<std::string>& sources, const std::vector<std::string>& own) {
  const FactPatterns& re = fact_patterns();
  Known k;
  for (const auto& raw_source : sources) {
    if (text::is_blank(raw_source)) continue;
    const std::string source = fact_fold(raw_source).text;
    for (const auto& form : re.prices) {
      for (const auto& m : form.re.find_all(source))
        if (const auto v = price_value(m, form.amount)) k.prices.insert(*v);
    }
    for (const auto& m : re.bare.find_all(source))
      if (const auto v = price_value(m, Amount::plain)) k.prices.insert(*v);
    for (const auto& m : re.time.find_all(source))
      if (const auto t = time_value(m)) k.times.insert(time_text(t->first, t->second));
    add_phones(source, k.phones);
  }
  // Sets of two to six and two dishes together; beyond that numbers start to match by accident.
  std::vector<long long> round;
  for (long long p : k.prices)
    if (p >= kMinDerivedPrice && p % 100 == 0) round.push_back(p);
  std::sort(round.begin(), round.end());
  constexpr long long kMax = std::numeric_limits<long long>::max();
  for (std::size_t i = 0; i < round.size(); ++i) {
    for (long long n = 2; n <= 6; ++n)
      if (round[i] <= kMax / n) k.prices.insert(round[i] * n);
    if (round.size() > kMaxSummedPrices) continue;
    for (std::size_t j = i; j < round.size(); ++j)
      if (round[i] <= kMax - round[j]) k.prices.insert(round[i] + round[j]);
  }
  for (const auto& phone : own) k.phones.insert(fact_ascii_digits(fact_fold(phone).text));
  return k;
}

std::vector<FactHit> unknown_hits(std::string_view original, const Known& known) {
  return fact_hits(original, known, [](const Reading& r) { return !r.known; });
}

std::vector<std::string> unknown(std::string_view text, const Known& known) {
  std::vector<std::string> out;
  for (auto& hit : unknown_hits(text, known)) out.push_back(std::move(hit.text));
  return out;
}

std::vector<FactHit> readings(std::string_view text) {
  return fact_hits(text, Known{}, [](const Reading&) { return true; });
}

std::vector<std::string> own_phones(const std::vector<std::string>& posts) {
  std::map<std::string, std::size_t> seen_in;
  for (const auto& post : posts) {
    std::unordered_set<std::string> phones;
    add_phones(fact_fold(post).text, phones);
    for (const auto& p : phones) ++seen_in[p];
  }
  // ⌈0.3 × posts⌉ in whole numbers.
  const std::size_t share = (posts.size() * 3 + 9) / 10;
  const std::size_t needed = std::max<std::size_t>(kOwnMinPosts, share);
  std::vector<std::string> out;
  for (const auto& [phone, count] : seen_in)
    if (count >= needed) out.push_back(phone);
  return out;
}

}  // namespace vl::generate::form
