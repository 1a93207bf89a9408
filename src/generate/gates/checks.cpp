/*
 * Measures a post's text against limits and reports each measurement, with its threshold and
 * findings, as a GateResult. from_target() sets the length floor in a GateConfig, whose limits the
 * length, density and duplication checks read; the others pass only with nothing found. Most
 * checks work on text already reduced to what a reader sees, while the disclosure check needs the
 * Markdown because it compares the notice block exactly. Duplication reduces the other posts the
 * same way before comparing hashed pieces. No check keeps state, so they can run in any order.
 */
#include "generate/gates/checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "generate/form/copying.hpp"
#include "generate/form/facts.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/form/visible.hpp"
#include "text/find.hpp"
#include "text/join.hpp"
#include "text/number.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::gates {
namespace {

constexpr std::size_t kShownMissing = 5;

// The distinct 5-character pieces of a text with its white space removed, as sorted hashes.
std::vector<std::uint64_t> ngrams(std::string_view s) {
  const std::string bare = text::without_space(s);
  // Byte offset of each character start, plus the end of the text, so piece k covers the bytes
  // from at[k] up to at[k + kNgram].
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < bare.size();) {
    at.push_back(i);
    // Moves at least one byte forward, so the loop ends even if a decoded length were 0.
    i += std::max<std::size_t>(text::decode(bare, i).len, 1);
  }
  at.push_back(bare.size());
  std::vector<std::uint64_t> out;
  // Four characters give five offsets and no piece; five give six offsets and one piece. The test
  // also keeps the subtraction in reserve() from wrapping below zero.
  if (at.size() <= kNgram) return out;
  out.reserve(at.size() - kNgram);
  for (std::size_t k = 0; k + kNgram < at.size(); ++k) {
    // Starts afresh for each piece, so equal pieces hash alike wherever they stand in a text.
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t b = at[k]; b < at[k + kNgram]; ++b) {
      h ^= static_cast<unsigned char>(bare[b]);
      h *= 1099511628211ull;
    }
    out.push_back(h);
  }
  // overlap() walks two lists side by side and relies on both being sorted and free of repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Shared pieces as a percentage of all distinct pieces in either list. Lists of 4 and 3 with 2 in
// common have 5 distinct pieces, which gives 40.0. An empty list gives 0, so a text too short for
// one piece never counts as a duplicate.
double overlap(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t both = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++both;
      ++i;
      ++j;
    }
  }
  const std::size_t either = a.size() + b.size() - both;
  return static_cast<double>(both) / static_cast<double>(either) * 100.0;
}

std::vector<std::string> paragraphs_of(std::string_view visible) {
  std::vector<std::string> out;
  std::string current;
  for (const auto line : text::split_lines(visible)) {
    if (text::is_blank(line)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next paragraph
      // starts.
      current.clear();
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  // The last paragraph may have no blank line after it to close it.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

GateResult gate_result(GateId gate, bool passed, std::string message, std::optional<double> value,
                       std::optional<double> threshold, std::vector<std::string> hits) {
  GateResult r;
  r.gate = gate;
  r.passed = passed;
  r.message = std::move(message);
  r.value = value;
  r.threshold = threshold;
  r.hits = std::move(hits);
  return r;
}

std::string float_text(double x) {
  std::string s = fmt::format("{}", x);
  // A whole number printed as "3" becomes "3.0". "0.5" and exponent forms stay as they are, and
  // the test for n and i keeps "nan" and "inf" from getting a decimal part.
  if (s.find_first_of(".eE") == std::string::npos && s.find_first_of("ni") == std::string::npos) {
    s += ".0";
  }
  return s;
}

// The floor is 85% of the smaller of the target and the photo allowance. A target of 1300 with 10
// photos gives 444 + 250 = 694, so 590; with 40 photos the allowance is 1444, the target rules and
// the floor is 1105. Without a photo count the target alone is used, and a negative count is read
// as 0.
GateConfig from_target(int target_chars, std::optional<int> photo_count) {
  GateConfig c;
  double expected = target_chars;
  if (photo_count) {
    const int photos = std::max(*photo_count, 0);
    expected =
        std::min(expected, static_cast<double>(kPhotoFloorBase + kPhotoFloorPerPhoto * photos));
  }
  c.min_chars = static_cast<int>(text::round_half_even(expected * kLengthFloorRatio));
  return c;
}

GateResult undecided(GateId gate, double threshold) {
  return gate_result(
      gate, false,
      fmt::format("{} 검사를 마치지 못했습니다. 본문을 직접 한 번 봐주세요. (임계 {})",
                  contract::gate_label(gate), threshold),
      std::nullopt, threshold);
}

GateResult check_length(std::string_view visible, const GateConfig& config) {
  // Counts characters, not bytes, and leaves white space out, so blank lines and spacing do not
  // help a short post.
  const auto count = text::cp_len(text::without_space(visible));
  // A negative floor is raised to 0 before the cast; as an unsigned number it would be huge and
  // fail every post.
  return gate_result(GateId::length,
                     count >= static_cast<std::size_t>(std::max(config.min_chars, 0)),
                     fmt::format("본문 {}자 (임계 {}자 이상)", count, config.min_chars),
                     static_cast<double>(count), config.min_chars);
}

GateResult check_keyword_density(std::string_view visible, const std::vector<std::string>& terms,
                                 std::string_view topic, const GateConfig& config) {
  std::vector<std::string> wanted;
  for (const auto& t : terms.empty() ? std::vector<std::string>{std::string(topic)} : terms) {
    // Terms and text are collapsed the same way, so a term typed with two spaces still matches. A
    // term that is blank drops out here.
    auto c = text::collapse_space(t);
    if (!c.empty()) wanted.push_back(std::move(c));
  }
  const auto words = text::words(visible).size();
  // Fails rather than passes when there is nothing to measure, and keeps the divisions below away
  // from zero.
  if (words == 0 || wanted.empty()) {
    return gate_result(GateId::keyword_density, false,
                       "본문이 비어 있어 키워드 밀도를 재지 못했습니다.", 0.0, config.density_min);
  }
  const std::string flat = text::collapse_space(visible);
  std::size_t total = 0;
  std::size_t top_count = 0;
  std::string top_term;
  for (const auto& t : wanted) {
    const auto n = text::count_occurrences(flat, t);
    total += n;
    // The first term is taken even with a count of 0. A tie goes to the term that sorts later, so
    // the term named does not depend on the order of the list.
    if (top_term.empty() || n > top_count || (n == top_count && t > top_term)) {
      top_count = n;
      top_term = t;
    }
  }
  // Densities are occurrences per 100 words. In 200 words, counts of 14, 1 and 1 give a sum of
  // 8.0, an average of 2.67 and a top share of 7.0.
  const double per_word = 100.0 / static_cast<double>(words);
  const double density = static_cast<double>(total) * per_word;
  const double average = density / static_cast<double>(wanted.size());
  const double share = static_cast<double>(top_count) * per_word;
  const double ceiling = config.density_max * kTermCeilingRatio;
  // The lower limit is held against the sum of the terms, so together they can reach it; the upper
  // limit is held against their average, so a long list of terms is not punished for its length.
  if (density < config.density_min) {
    return gate_result(
        GateId::keyword_density, false,
        fmt::format("키워드 밀도 {:.2f}% (임계 {}% 이상) — 글이 키워드에서 벗어났습니다. "
                    "[다시 쓰기] 를 눌러보세요.",
                    density, float_text(config.density_min)),
        text::round_half_even(density, 3), config.density_min);
  }
  if (average > config.density_max) {
    return gate_result(
        GateId::keyword_density, false,
        fmt::format("키워드 밀도 {:.2f}% (임계 {}% 이하) — 같은 말이 너무 자주 나옵니다.", average,
                    float_text(config.density_max)),
        average, config.density_max);
  }
  // Catches one overused term hidden by rare ones: the 7.0 above passes the ceiling of 6.0 while
  // the average stays under 3.0. With two terms such a share already lifts the average over its
  // limit, so this matters from three terms up.
  if (wanted.size() > 1 && share > ceiling) {
    return gate_result(
        GateId::keyword_density, false,
        fmt::format("'{}' 밀도 {:.2f}% (임계 {:g}% 이하) — 이 말이 너무 자주 나옵니다.", top_term,
                    share, ceiling),
        share, ceiling);
  }
  const std::string message =
      wanted.size() == 1
          ? fmt::format("키워드 밀도 {:.2f}% (임계 {}~{}%)", average,
                        float_text(config.density_min), float_text(config.density_max))
          : fmt::format(
                "키워드 밀도 낱말 평균 {:.2f}% (임계 {}% 이하) · 낱말 합 {:.2f}% (임계 {}% "
                "이상)",
                average, float_text(config.density_max), density, float_text(config.density_min));
  return gate_result(GateId::keyword_density, true, message, average, config.density_max);
}

GateResult check_banned_terms(std::string_view title, std::string_view body,
                              const std::vector<std::string>& banned) {
  // The line feed keeps a term from matching across the end of the title and the start of the
  // body.
  const std::string text = std::string(title) + "\n" + std::string(body);
  std::vector<std::string> found;
  for (const auto& term : banned) {
    // An empty term would be found in any text, so it is skipped. The match is an exact substring,
    // also inside longer words.
    if (term.empty() || text.find(term) == std::string::npos) continue;
    if (std::find(found.begin(), found.end(), term) == found.end()) found.push_back(term);
  }
  const auto n = found.size();
  const std::string message =
      n == 0 ? std::string("금칙어 0건 (임계 0건)")
             : fmt::format("금칙어 {}건: {} (임계 0건)", n, text::join(found, ", "));
  return gate_result(GateId::banned_terms, n == 0, message, static_cast<double>(n), 0.0,
                     std::move(found));
}

GateResult check_disclosure(std::string_view markdown, const contract::SponsorInfo& sponsor) {
  const bool missing = !form::sponsor::opens_with_notice(markdown, sponsor);
  auto phrases = form::sponsor::contradictions(markdown);
  // A missing notice counts as one problem beside the phrases: no notice and two phrases give 3.
  // The hits carry the phrases alone; the missing notice appears only in the message.
  const double count = static_cast<double>(phrases.size() + (missing ? 1 : 0));
  std::vector<std::string> reasons;
  if (missing) reasons.emplace_back("글 맨 위에 협찬 표시가 없습니다");
  if (!phrases.empty()) {
    reasons.push_back(fmt::format("협찬 글인데 산 것처럼 쓴 말 {}건: {}", phrases.size(),
                                  text::join(phrases, ", ")));
  }
  if (reasons.empty()) {
    return gate_result(GateId::disclosure, true, "협찬 표시가 글 맨 위에 있습니다", 0.0, 0.0);
  }
  return gate_result(GateId::disclosure, false, text::join(reasons, " · "), count, 0.0,
                     std::move(phrases));
}

GateResult check_duplication(std::string_view visible, std::string_view body,
                             const std::vector<OtherPost>& others,
                             const std::vector<std::string>& references, const GateConfig& config) {
  const auto mine = ngrams(visible);
  double worst = 0.0;
  std::string against;
  std::size_t compared = 0;
  for (const auto& other : others) {
    if (compared == kComparedPosts) break;
    // Blank posts are passed over before counting, so they use up none of the kComparedPosts
    // places.
    if (text::is_blank(other.markdown)) continue;
    ++compared;
    const double o = overlap(mine, ngrams(form::visible_text(other.markdown)));
    // The first post compared is named even at 0% overlap; later ones replace it only with a
    // higher figure.
    if (against.empty() || o > worst) {
      worst = o;
      against = fmt::format("기존 글 「{}」", other.title.empty() ? other.id : other.title);
    }
  }
  std::vector<std::vector<std::uint64_t>> long_paragraphs;
  for (const auto& p : paragraphs_of(visible)) {
    // Short paragraphs are left out because few pieces make a high percentage easy to reach. The
    // length here includes inner spaces, unlike in check_length().
    if (text::cp_len(text::trim(p)) > kShortParagraph) long_paragraphs.push_back(ngrams(p));
  }
  for (std::size_t i = 0; i < long_paragraphs.size(); ++i) {
    for (std::size_t j = i + 1; j < long_paragraphs.size(); ++j) {
      const double o = overlap(long_paragraphs[i], long_paragraphs[j]);
      if (against.empty() || o > worst) {
        worst = o;
        against = "본문 안의 다른 문단";
      }
    }
  }
  const double value = text::round_half_even(worst, 2);
  auto copies = form::copied(body, references);
  // Copied passages fail the gate however low the overlap is. The value remains the overlap
  // percentage, and the passages go into the hits.
  if (!copies.empty()) {
    auto message = fmt::format(
        "참고 자료 문장을 그대로 옮긴 곳 {}건 — 내 말투로 풀어 써 주세요 (공백 빼고 {}자 이상 "
        "같으면 셉니다)",
        copies.size(), form::kCopyRun);
    return gate_result(GateId::duplication, false, std::move(message), value,
                       config.max_duplication, std::move(copies));
  }
  // The limit itself passes, and the unrounded figure decides, not the rounded value that is
  // reported.
  return gate_result(GateId::duplication, worst <= config.max_duplication,
                     fmt::format("최대 중복률 {:.1f}% ({}) (임계 {}% 이하)", worst,
                                 against.empty() ? std::string("없음") : against,
                                 float_text(config.max_duplication)),
                     value, config.max_duplication);
}

GateResult check_facts(std::string_view visible, const std::vector<std::string>& sources,
                       const std::vector<std::string>& own_samples) {
  const auto known = form::known(sources, form::own_phones(own_samples));
  auto missing = form::unknown(visible, known);
  // Counted before the list is moved into the result below.
  const auto n = missing.size();
  std::string message = "자료에 없는 숫자 0건 (임계 0건)";
  if (n > 0) {
    // The message lists at most kShownMissing numbers while the hits keep them all: 7 unknown
    // numbers show 5 and " …", with 7 hits.
    std::vector<std::string> shown(
        missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(std::min(n, kShownMissing)));
    message = fmt::format("자료에 없는 숫자 {}건 (임계 0건) — {}{}", n, text::join(shown, ", "),
                          n > kShownMissing ? " …" : "");
  }
  return gate_result(GateId::facts, n == 0, message, static_cast<double>(n), 0.0,
                     std::move(missing));
}

}  // namespace vl::generate::gates
