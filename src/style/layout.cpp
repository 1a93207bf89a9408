/*
 * Measures how the lines of blog posts are shaped and turns the result into Korean prompt text for
 * writing in the same shape. measure wraps plain strings as bodies and hands them to
 * measure_posts, which reduces each body to its counted lines and blank-line runs and fills a
 * LayoutProfile. The profile keeps only raw figures and sample lines; breath, wrap_at and
 * tiny_every work out their advice from those at each call, and as_prompt puts it all together. A
 * zero in a figure generally stands for "not measured" and leads to a default or to a left-out
 * passage. measure_posts does not set photos_per_post, so chars_per_photo and text_led work from
 * whatever the caller puts there.
 */
#include "style/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "text/join.hpp"
#include "text/number.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::style::layout {
namespace {

constexpr char32_t kZwsp = U'\u200B';

// A line holding one of these could have been broken there.
constexpr std::array<std::string_view, 10> kConnectiveEndings = {
    "해서", "하고", "는데", "아서", "어서", "지만", "으며", "면서", "니까", "라서"};

// Divider characters, with their full-width forms and what Korean keyboards put in their place.
bool is_divider_char(char32_t cp) {
  switch (cp) {
    case U'-':
    case U'*':
    case U'_':
    case U'=':
    case U'~':
    case U'.':
    case U'\u00B7':  // ·
    case U'\u2500':  // ─
    case U'\u2501':  // ━
    case U'\u2015':  // ―
    case U'\u30FB':  // ・
    case U'\uFF0D':  // －
    case U'\uFF0A':  // ＊
    case U'\uFF3F':  // ＿
    case U'\uFF1D':  // ＝
    case U'\uFF5E':  // ～
    case U'\uFF0E':  // ．
      return true;
    default:
      return false;
  }
}

// text::is_space does not cover the zero-width space, so it is added here; otherwise a line
// holding nothing else would look like text.
bool is_gap(char32_t cp) {
  return text::is_space(cp) || cp == kZwsp;
}

// Calls f with each code point. The offset moves by the decoded byte length, so multi-byte Korean
// characters are seen whole.
template <class F>
void for_each_cp(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode(s, i);
    f(d.cp);
    i += d.len;
  }
}

// Needs at least three marks and nothing else but gaps. The marks may differ and be spaced: "- =
// -" is a divider, while "--" and "--- a" are not. An empty line has no marks and is not a
// divider.
bool is_divider(std::string_view line) {
  int marks = 0;
  bool other = false;
  for_each_cp(line, [&](char32_t cp) {
    if (is_divider_char(cp)) {
      ++marks;
    } else if (!is_gap(cp)) {
      other = true;
    }
  });
  return !other && marks >= 3;
}

// Every run of white space and zero-width spaces as one space, trimmed.
std::string normalized(std::string_view line) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < line.size();) {
    const auto d = text::decode(line, i);
    if (is_gap(d.cp)) {
      gap = true;
    } else {
      // The space is held back until the next visible character arrives, and is dropped when
      // nothing has been written yet. That trims both ends without a second pass: "  a   b "
      // becomes "a b".
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(line.substr(i, d.len));
    }
    i += d.len;
  }
  return out;
}

// The lines that all length figures rest on. Length is tested after normalizing, so padding cannot
// lift a line over kMinLineChars; dividers and hashtag lines are left out.
std::vector<std::string> counted_lines(std::string_view body) {
  std::vector<std::string> out;
  for (const auto raw : text::split_lines(body)) {
    auto line = normalized(raw);
    if (text::cp_len(line) >= kMinLineChars && is_text_line(line)) out.push_back(std::move(line));
  }
  return out;
}

// The editor already puts one blank line between paragraphs, so a single blank line is only a
// line break; the owner's own blank lines show as a zero-width space or as two or more.
std::vector<int> blank_line_runs(std::string_view body) {
  // Each entry is the number of non-blank lines between two real breaks. Lines a, blank, b, blank,
  // blank, c give {2, 1}: the single blank does not split a from b, the double one does. Unlike
  // counted_lines, dividers, hashtag lines and very short lines count here.
  std::vector<int> runs;
  int current = 0;
  int gap = 0;
  bool marked = false;
  for (const auto raw : text::split_lines(body)) {
    bool blank = true;
    bool zwsp = false;
    for_each_cp(raw, [&](char32_t cp) {
      if (cp == kZwsp) zwsp = true;
      if (!is_gap(cp)) blank = false;
    });
    if (blank) {
      ++gap;
      // Only a zero-width space on a blank line marks a break; one inside a text line has no
      // effect.
      marked = marked || zwsp;
      continue;
    }
    // The test on current keeps blank lines at the top of a body from adding a run of zero.
    if (current > 0 && (marked || gap >= 2)) {
      runs.push_back(current);
      current = 0;
    }
    gap = 0;
    marked = false;
    ++current;
  }
  // No text line follows the last run to close it, so it is added here.
  if (current > 0) runs.push_back(current);
  return runs;
}

// For an even count this takes the higher of the two middle values, so the result is one that
// really occurred: {1, 2, 3, 4} gives 3. The vector is taken by value because sorting reorders it.
int upper_median(std::vector<int> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// whole must not be zero; measure_posts returns early when there are no lengths. Halves go to the
// even number: 1 of 8 is 12.5 and gives 12.
int percent(std::size_t part, std::size_t whole) {
  return static_cast<int>(
      text::round_half_even(100.0 * static_cast<double>(part) / static_cast<double>(whole)));
}

// Repeated lines are taken once, or the samples become one phrase that reads as an order to copy
// it; even spacing keeps them from all coming from the newest post.
template <class Pred>
std::vector<std::string> pick(const std::vector<std::string>& lines, Pred&& keep) {
  std::vector<std::string> distinct;
  for (const auto& line : lines) {
    if (!keep(line)) continue;
    const auto t = std::string(text::trim(line));
    if (std::find(distinct.begin(), distinct.end(), t) == distinct.end()) distinct.push_back(t);
  }
  if (distinct.size() <= kMaxLineSamples) return distinct;
  std::vector<std::string> out;
  // The step is above 1 here, so no index repeats and the last stays in range. With 9 lines and a
  // limit of 6, a step of 1.5 would pick 0, 1, 3, 4, 6 and 7.
  const double step = static_cast<double>(distinct.size()) / kMaxLineSamples;
  for (std::size_t i = 0; i < kMaxLineSamples; ++i) {
    out.push_back(distinct[static_cast<std::size_t>(static_cast<double>(i) * step)]);
  }
  return out;
}

// Finds an ending anywhere in the line, also in the middle of a word, so a match is a hint and not
// a grammatical test.
bool has_connective(std::string_view line) {
  return std::any_of(kConnectiveEndings.begin(), kConnectiveEndings.end(),
                     [&](std::string_view e) { return line.find(e) != std::string_view::npos; });
}

}  // namespace

// True when every word starts with '#' and has something after it: "#a #b" passes, while "#a b",
// "# a" and a lone "#" do not.
bool is_hashtag_line(std::string_view line) {
  const auto t = text::trim(line);
  if (t.empty()) return false;
  bool word_start = true;
  bool word_has_text = false;
  bool ok = true;
  for (std::size_t i = 0; i < t.size() && ok;) {
    const auto d = text::decode(t, i);
    if (text::is_space(d.cp)) {
      // word_has_text is not reset at a space, so several spaces in a row pass as long as the word
      // before them was complete.
      ok = word_has_text;
      word_start = true;
    } else if (word_start) {
      ok = d.cp == U'#';
      word_start = false;
      word_has_text = false;
    } else {
      word_has_text = true;
    }
    i += d.len;
  }
  // The last word has no space after it to trigger the check in the loop, so it is checked here.
  return ok && word_has_text;
}

// An empty line passes, since neither test matches it; counted_lines has its own length test.
bool is_text_line(std::string_view line) {
  return !is_divider(line) && !is_hashtag_line(line);
}

// The values must be sorted in ascending order. Takes the nearest rank, without interpolating:
// with 20 values, p = 10 gives rank 2, index 1. With 5 values the rank 0.5 rounds to 0, and the
// clamp brings the index back to 0.
int percentile(const std::vector<int>& sorted, int p) {
  if (sorted.empty()) return 0;
  const auto n = static_cast<long long>(sorted.size());
  const long long rank = text::round_half_even(static_cast<double>(n * p) / 100.0);
  return sorted[static_cast<std::size_t>(std::clamp(rank - 1, 0LL, n - 1))];
}

int line_count(std::string_view body) {
  return static_cast<int>(counted_lines(body).size());
}

LayoutProfile measure(const std::vector<std::string>& bodies) {
  std::vector<Body> plain;
  plain.reserve(bodies.size());
  for (const auto& b : bodies) plain.push_back({b, std::nullopt, std::nullopt});
  return measure_posts(plain);
}

LayoutProfile measure_posts(const std::vector<Body>& bodies) {
  std::vector<int> line_counts;
  std::vector<int> char_counts;
  std::vector<int> lengths;
  std::vector<std::string> lines;
  std::vector<int> runs;
  for (const auto& body : bodies) {
    auto counted = counted_lines(body.text);
    // A body without counted lines is skipped whole, so it does not pull the medians towards zero.
    if (counted.empty()) continue;
    // A total supplied with the body wins over the count made from its text; line lengths and
    // samples still come from the text itself.
    line_counts.push_back(body.lines.value_or(static_cast<int>(counted.size())));
    // Zero-width spaces are not white space: they count.
    char_counts.push_back(
        body.chars.value_or(static_cast<int>(text::cp_len(text::without_space(body.text)))));
    for (auto& line : counted) {
      lengths.push_back(static_cast<int>(text::cp_len(line)));
      lines.push_back(std::move(line));
    }
    const auto body_runs = blank_line_runs(body.text);
    // Runs of all posts go into one pool, so a post with many blocks weighs more in
    // lines_per_block than a short one, whereas lines_per_post takes one value per post.
    runs.insert(runs.end(), body_runs.begin(), body_runs.end());
  }
  LayoutProfile p;
  // Leaves the profile unmeasured, and keeps the divisions by lengths.size() below from dividing
  // by zero.
  if (lengths.empty()) return p;

  // Medians keep one unusually long or short post from moving the reference.
  p.lines_per_post = upper_median(line_counts);
  p.body_chars = upper_median(char_counts);
  p.lines_per_block = upper_median(runs);

  long long total = 0;
  std::size_t short_lines = 0;
  std::size_t tiny_lines = 0;
  for (const int len : lengths) {
    total += len;
    if (len <= static_cast<int>(kShortLineChars)) ++short_lines;
    if (len <= static_cast<int>(kTinyLineChars)) ++tiny_lines;
  }
  p.avg_line_chars = static_cast<int>(
      text::round_half_even(static_cast<double>(total) / static_cast<double>(lengths.size())));
  p.short_line_ratio = percent(short_lines, lengths.size());
  p.tiny_line_ratio = percent(tiny_lines, lengths.size());

  auto sorted = lengths;
  std::sort(sorted.begin(), sorted.end());
  p.p10_line_chars = percentile(sorted, 10);
  p.p90_line_chars = percentile(sorted, 90);

  p.tiny_line_samples =
      pick(lines, [](const std::string& l) { return text::cp_len(l) <= kTinyLineChars; });
  p.long_line_samples = pick(lines, [](const std::string& l) {
    return text::cp_len(l) > kShortLineChars && has_connective(l);
  });
  return p;
}

bool LayoutProfile::measured() const {
  return lines_per_post > 0 && avg_line_chars > 0;
}

// Returns 0 when either figure is missing, which also avoids a division by zero. 1500 characters
// with 10 photos give 150.
int LayoutProfile::chars_per_photo() const {
  if (photos_per_post <= 0 || body_chars <= 0) return 0;
  return static_cast<int>(text::round_half_even(static_cast<double>(body_chars) /
                                                static_cast<double>(photos_per_post)));
}

bool LayoutProfile::text_led() const {
  return chars_per_photo() >= kTextLedCharsPerPhoto;
}

// A post without any blank line is unreadable: the default is not a style.
int LayoutProfile::breath() const {
  if (lines_per_block <= 0) return kDefaultLinesPerBlock;
  return std::clamp(lines_per_block, 1, kMaxLinesPerBlock);
}

// The comparison is strict: an owner whose 90th percentile is exactly kMaxWrapAt still gets a wrap
// limit.
bool LayoutProfile::long_lines() const {
  return p90_line_chars > kMaxWrapAt;
}

// The 90th percentile marks how far this owner really goes on one line; wrapping at the mean
// would cut the owner's own long lines.
int LayoutProfile::wrap_at() const {
  if (p90_line_chars <= 0) return kDefaultWrapAt;
  // Must come before the clamp, which would otherwise press a long-line owner down to kMaxWrapAt.
  if (long_lines()) return kNoWrap;
  return std::clamp(p90_line_chars, kMinWrapAt, kMaxWrapAt);
}

// Turns a percentage into "one line in N": 15 gives 7 and 30 gives 3. The floor of 2 keeps a very
// high share from asking for every line to be tiny. 0 means no such advice, and as_prompt leaves
// the passage out.
int LayoutProfile::tiny_every() const {
  if (tiny_line_ratio <= 0) return 0;
  return std::max(
      2, static_cast<int>(text::round_half_even(100.0 / static_cast<double>(tiny_line_ratio))));
}

// The spread of lengths is given, never a mean as a target: a mean alone made every line 12 to
// 18 characters long, and that evenness read as machine-written.
std::string LayoutProfile::as_prompt(int chosen_chars) const {
  // An unmeasured profile returns early, because its zeros would otherwise be printed as if they
  // were the owner's habits.
  if (!measured()) {
    return "이 블로그의 글 모양은 아직 재지 못했다. **숫자를 지어내 맞추려 하지 마라.**\n"
           "지켜야 할 것은 하나다 — **길이를 고르게 맞추지 않는다.**\n"
           "다섯 줄이 다 비슷한 길이면 그게 기계다. 긴 줄로 상황을 말하고,\n"
           "짧은 줄로 감상을 던진다. 짧은 줄은 **앞줄을 받는 말**이지 혼자 떠 있지 않는다.";
  }
  std::vector<std::string> out;
  std::string first = fmt::format(
      "이 블로그를 실제로 재보면 한 줄이 평균 **{}자**이고, 30자 이하인 줄이 **{}%** 다. ",
      avg_line_chars, short_line_ratio);
  // A chosen length above zero changes only the amount of text asked for; line length and
  // short-line share still come from the profile.
  if (chosen_chars > 0) {
    first += fmt::format(
        "평소 글 한 편은 약 {}자에 {}줄이지만, **이번 글은 직접 정한 {}자**다 — 줄 길이 · 짧은 "
        "줄 비율은 그대로, 분량만 맞춘다.",
        body_chars, lines_per_post, text::format_thousands(chosen_chars));
  } else {
    first += fmt::format("글 한 편이 약 {}자에 {}줄이다.", body_chars, lines_per_post);
  }
  out.push_back(std::move(first));

  if (text_led()) {
    out.push_back(fmt::format(
        "★★ **이 블로그는 글이 주인이다** — 글 한 편에 사진이 {}장쯤, 사진 한 장에 글이 "
        "**{}자**쯤이다. 사진마다 설명하는 글이 아니다.",
        photos_per_post, chars_per_photo()));
    out.emplace_back(
        "위 '실제로 쓴 글' 의 **구성**(묻고 답하기 · 결론 먼저 · 번호 목록 · 구분선 · 자주 묻는 "
        "질문 등 그 블로그가 실제로 쓰는 것)대로 글을 짜고, 사진은 그 흐름에서 맞는 대목에 둔다.");
    out.emplace_back(
        "비트(`beats` 의 항목 하나)가 **글의 한 대목**이다 — 사진이 없는 비트도 된다(`photos` 를 "
        "비운다).");
  }

  if (p90_line_chars > 0) {
    out.push_back(fmt::format("열 줄 중 하나는 **{}자 이하**로 짧고, 아홉은 **{}자 안**에 든다.",
                              p10_line_chars, p90_line_chars));
    out.emplace_back("**길이를 고르게 맞추지 마라.** 다섯 줄이 다 비슷하면 그게 기계다.");
  }

  if (tiny_every() > 0) {
    out.push_back(
        fmt::format("8자 이하로 툭 던지는 줄이 **{}%** 다 — 대략 **{}줄에 한 줄**. 세어서 지켜라.",
                    tiny_line_ratio, tiny_every()));
  }

  std::vector<std::string> tiny;
  for (const auto& s : tiny_line_samples) {
    // Samples from measure_posts have already passed this test in counted_lines; it matters for a
    // profile filled in another way.
    if (is_text_line(s)) tiny.push_back(s);
  }
  if (!tiny.empty()) {
    out.emplace_back(
        "이 블로그가 실제로 쓴 짧은 줄이다. **말투를 여기서 가져온다** (그대로 베끼지는 마라):");
    out.push_back("    " + text::join(tiny, "    "));
  }

  if (!long_line_samples.empty()) {
    out.emplace_back("연결어미가 있는데도 **안 끊고 이어 쓴 줄**이다. 이만큼은 한 줄에 둔다:");
    for (const auto& s : long_line_samples) {
      out.push_back(fmt::format("    {}자  {}", text::cp_len(s), s));
    }
  }

  // The share printed is the rest of the short lines: a short_line_ratio of 40 gives 60%.
  if (long_lines()) {
    out.push_back(fmt::format(
        "**30자를 넘는 줄이 {}%다** — 이 블로그는 한 문장을 한 줄에 이어 쓴다. 문장 중간에서 "
        "줄을 바꿔 여러 줄로 나누지 마라.",
        100 - short_line_ratio));
  } else if (short_line_ratio >= kRareLongRatio) {
    out.emplace_back("**30자를 넘는 줄은 드물다 — 스무 줄에 한 줄쯤.**");
  }

  out.push_back(
      fmt::format("**빈 줄은 {}줄마다 둔다** — 이 블로그를 재 보면 그 리듬이다.", breath()));
  out.emplace_back(
      "네 줄을 붙여 쓰면 화면에서 글이 벽처럼 보인다. 빈 줄은 문체가 아니라 **읽을 수 "
      "있는가**의 문제다.");

  // The opposite case to the long-line passage above, so the prompt never both forbids breaking a
  // sentence and sets a limit, and wrap_at cannot return kNoWrap here.
  if (!long_lines()) {
    out.push_back(
        fmt::format("★★ **한 줄은 {}자를 넘기지 마라.** 넘으면 폰에서 접히고,", wrap_at()));
    out.emplace_back("화면은 글자 수만 보므로 `있었어` / `요.` 처럼 **말 중간에서 잘린다**");
    out.emplace_back("(블로그 주인이 바로 이렇게 잘린 줄을 짚어 고쳐 달라고 했다.)");
  }
  return text::join(out, "\n");
}

}  // namespace vl::style::layout
