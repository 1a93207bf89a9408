#pragma once
// The numbers a post may use and the ones it made up: prices, clock times and phone numbers,
// read strictly and normalised so that a post's numbers can be compared with its sources. What
// cannot be read without doubt ("5시쯤", "두 명") is never read here; the grounding judge sees it.
//
// Digits of every script count as digits (full-width "２５,０００원" is 25000 won): a price a
// model writes in other digits must not slip past the check. Bold marks do not hide a number
// ("**15,000**원"), and a price is read in Korean units ("2만 5천원") and at the low end of a
// range ("12,000~15,000원"); posts and sources are read the same way.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vl::generate::form {

inline constexpr double kOwnShare = 0.3;
inline constexpr int kOwnMinPosts = 2;
// Derived prices come only from prices at least this large (and whole hundreds).
inline constexpr long long kMinDerivedPrice = 1000;
// Sums of two are derived only up to this many round prices: a hostile page full of numbers
// must not cost millions of sums, and a missing sum only makes the check stricter.
inline constexpr std::size_t kMaxSummedPrices = 2000;

struct Known {
  std::unordered_set<long long> prices;    // whole won
  std::unordered_set<std::string> times;   // "HH:MM"
  std::unordered_set<std::string> phones;  // digits only
};

// Sources' prices, bare numbers, times and phones, plus doubles to sextuples and sums of two of
// the round prices, plus the blog's own phones `own` (digit strings).
Known known(const std::vector<std::string>& sources, const std::vector<std::string>& own = {});

enum class FactKind { price, time, phone };

struct FactHit {
  FactKind kind = FactKind::price;
  std::string text;       // as written, trimmed
  std::size_t start = 0;  // code points into the checked text, of `text`
  std::size_t end = 0;
  friend bool operator==(const FactHit&, const FactHit&) = default;
};

// Prices, then times, then phones of `text` (the post as the reader sees it, marks removed) that
// the sources do not support; each written piece
// once, at its first occurrence. A time also passes when its 12-hour partner is known
// (05:00 and 17:00, 12:00 and 00:00).
std::vector<FactHit> unknown_hits(std::string_view text, const Known& known);
// The texts of `unknown_hits`.
std::vector<std::string> unknown(std::string_view text, const Known& known);
// Every price, time and phone of `text` as the check reads it, in the order and form of
// `unknown_hits`: what a hit can be.
std::vector<FactHit> readings(std::string_view text);

// Phones (digits only, sorted) that at least max(2, ⌈0.3 × posts⌉) of the posts carry: a number
// the owner repeats at the end of nearly every post is not made up.
std::vector<std::string> own_phones(const std::vector<std::string>& posts);

}  // namespace vl::generate::form
