/*
 * Measures a post against its target length and carries the rewriting of its pieces from the
 * parsed answer to a prompt and back. The visible characters are counted and compared with a band
 * around the target, and the same target and learned length decide which length paragraph the
 * writing prompt gets. For a refit, the payload is cut into pieces with ids, each piece gets its
 * own aim in the prompt values, and the model's reply is read into a map from id to text and
 * written over those pieces. Beat ids are positions in the payload's list, so beats must not be
 * added, removed or reordered between cutting and writing back.
 */
#include "generate/form/length.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "contracts/parse_json.hpp"
#include "generate/form/prompt_notes.hpp"
#include "generate/form/visible.hpp"
#include "llm/wire.hpp"
#include "text/join.hpp"
#include "text/number.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

using nlohmann::json;

// An array in "photos" wins even when it is empty; "photo" is read only when "photos" is missing
// or not an array. Values that are not whole numbers are skipped, and the range is left for the
// caller to check.
std::vector<long long> beat_numbers(const json& beat) {
  std::vector<long long> out;
  const auto photos = beat.find("photos");
  const auto one = beat.find("photo");
  auto take = [&](const json& v) {
    if (const auto n = contract::whole_number(v)) out.push_back(*n);
  };
  if (photos != beat.end() && photos->is_array()) {
    for (const auto& v : *photos) take(v);
  } else if (one != beat.end()) {
    take(*one);
  }
  return out;
}

}  // namespace

// Zero or less means unmeasured and stays 0 instead of being raised to the minimum, which chosen()
// relies on. A learned 200 becomes 600.
int usual(int learned_chars) {
  if (learned_chars <= 0) return 0;
  return std::clamp(learned_chars, kMinTargetChars, kMaxTargetChars);
}

// Compares with the clamped length, so a blog measured at 200 characters counts as 600 and a
// target of 600 is not a choice. With 1,000 learned, 1,200 is chosen and 1,100 is not.
bool chosen(int target_chars, int learned_chars) {
  const int learned = usual(learned_chars);
  return learned > 0 &&
         std::abs(target_chars - learned) > kLengthTolerance * static_cast<double>(learned);
}

std::size_t count(std::string_view markdown) {
  static const text::Regex image(R"(!\[[^\]]*\]\([^)]*\))");
  // Photos go before the Markdown is reduced to visible text, so neither alt text nor file name
  // can reach the count.
  const std::string without_photos = image.replace_all(markdown, "");
  return text::cp_len(text::without_space(visible_text(without_photos)));
}

Band band(int target_chars) {
  // In whole hundredths: 650 × 1.15 is 747.5 exactly, where the double falls short of the half.
  const auto edge = [&](long long percent) {
    // Widened before multiplying so that a large target cannot overflow int.
    const long long scaled = static_cast<long long>(target_chars) * percent;
    long long whole = scaled / 100;
    long long rest = scaled % 100;
    // Division truncates toward zero, so a negative target leaves a negative rest; borrowing one
    // whole brings it back to 0–99. For -650 at 85 percent, -552 rest -50 becomes -553 rest 50,
    // which then rounds to -552.
    if (rest < 0) {
      whole -= 1;
      rest += 100;
    }
    // Halves go to the even neighbour: for 650, 747.5 becomes 748 and 552.5 becomes 552.
    if (rest > 50 || (rest == 50 && whole % 2 != 0)) whole += 1;
    return static_cast<int>(whole);
  };
  Band b;
  b.target = target_chars;
  b.low = edge(100 - kLengthTolerancePercent);
  b.high = edge(100 + kLengthTolerancePercent);
  return b;
}

std::string notes(int target_chars, int learned_chars, int beats) {
  if (!chosen(target_chars, learned_chars)) {
    return fmt::format(
        "목표 분량 약 {}자는 이 블로그의 글에서 잰 길이(또는 주인이 정한 길이)다. 다른 사람의 "
        "기준이 아니라 이 사람이 실제로 쓰는 분량이니, 본문(공백 제외)이 이 정도가 되게 쓴다.",
        text::format_thousands(target_chars));
  }
  const Band b = band(target_chars);
  const int learned = usual(learned_chars);
  const bool longer = target_chars > learned;
  std::vector<std::string> lines;
  lines.push_back(fmt::format(
      "- 이 분량은 주인이 고른 길이다. 이 블로그의 보통 글(약 {}자)보다 {}. 공백을 뺀 본문이 "
      "{}~{}자 사이에 들어야 한다.",
      text::format_thousands(learned), longer ? "길다" : "짧다", text::format_thousands(b.low),
      text::format_thousands(b.high)));
  lines.emplace_back(
      "- 예시 글과 줄 모양 숫자는 말투, 줄 길이, 호흡을 보라고 준 것이다. 예시 글의 길이는 "
      "따르지 않는다.");
  if (longer) {
    // The two extra shares are the opening and the closing: 2,400 characters over 10 beats gives
    // 200 each. The lower bound of 1 keeps the divisor positive.
    const int per_beat = target_chars / std::max(beats + 2, 1);
    lines.push_back(fmt::format(
        "- 비트 약 {}개마다 글을 약 {}자씩 쓴다. 첫머리와 맺음도 그만큼 쓴다. 늘어난 "
        "분량은 이 글의 재료(사진마다 한 일, 어떻게 했는지, 들인 수고, 반응, 전과 후, 주인이 "
        "알려 준 사실, 참고 자료)에서 채운다. 누구에게나 맞는 조언, 정의, 배경 설명, 같은 말 "
        "되풀이로 채우지 않는다. 그런 글이 기계가 쓴 글처럼 읽힌다. 재료가 모자라면 사진마다 더 "
        "자세히 쓴다.",
        beats, text::format_thousands(per_beat)));
  } else {
    lines.emplace_back(
        "- 비트 수는 그대로 두고 비트마다 문장을 줄인다. 사진 한 장에 한두 줄이면 "
        "충분하다.");
  }
  return text::join(lines, "\n");
}

std::vector<Slot> slots(const json& payload, const std::vector<PostPhoto>& photos) {
  std::vector<Slot> out;
  if (const auto intro = contract::string_member(payload, "intro"); !text::is_blank(intro)) {
    out.push_back({"intro", "(첫머리 — 사진 없음)", intro});
  }
  const auto beats = payload.is_object() ? payload.find("beats") : payload.end();
  if (beats != payload.end() && beats->is_array()) {
    for (std::size_t i = 0; i < beats->size(); ++i) {
      const auto& beat = (*beats)[i];
      const auto text = contract::string_member(beat, "text");
      if (text::is_blank(text)) continue;
      std::vector<std::string> captions;
      for (const auto n : beat_numbers(beat)) {
        // Photo numbers count from 0, and one that points outside the list is dropped, so the beat
        // is still offered without that caption.
        if (n < 0 || n >= static_cast<long long>(photos.size())) continue;
        const auto& p = photos[static_cast<std::size_t>(n)];
        captions.push_back(text::is_blank(p.caption) ? p.file : p.caption);
      }
      // The id keeps the beat's place in the payload, not among the kept slots: if beat 0 is
      // blank, the first beat listed is still "beat:1".
      out.push_back({"beat:" + std::to_string(i),
                     captions.empty() ? std::string("(사진 없음)") : text::join(captions, " / "),
                     text});
    }
  }
  if (const auto verdict = contract::string_member(payload, "verdict"); !text::is_blank(verdict)) {
    out.push_back({"verdict", "(맺는 문단 — 사진 없음)", verdict});
  }
  return out;
}

// A 200-character piece of a 1,000-character post with target 1,600 aims at 200 × 1,680 / 1,000 =
// 336, rounded to 340. An empty post divides by 1, and no piece is asked for fewer than 10
// characters.
int slot_aim(std::string_view text, std::size_t current, int target) {
  const double aimed =
      target * (static_cast<double>(current) < target ? 1.0 + kOvershoot : 1.0 - kOvershoot);
  const double chars = static_cast<double>(text::cp_len(text::without_space(text)));
  const double raw = chars * aimed / static_cast<double>(std::max<std::size_t>(current, 1));
  const auto tens = text::round_half_even(raw / 10.0) * 10;
  return static_cast<int>(std::max<long long>(tens, 10));
}

std::map<std::string, std::string, std::less<>> fit_values(
    const std::vector<Slot>& slot_list, std::size_t current, const Band& b,
    std::string_view facts_memo, std::string_view reference_notes,
    const std::vector<std::string>& banned_terms) {
  std::vector<std::string> entries;
  for (const auto& s : slot_list) {
    entries.push_back(fmt::format(
        "[{}] 지금 {}자 → **약 {}자**\n사진: {}\n글:\n{}", s.id,
        text::format_thousands(static_cast<long long>(text::cp_len(text::without_space(s.text)))),
        text::format_thousands(slot_aim(s.text, current, b.target)), s.captions, s.text));
  }
  // Outside the band the direction agrees with the aims of the slots: below the low edge both
  // grow, above the high edge both shrink.
  return {
      {"direction", static_cast<long long>(current) < b.low ? "늘린다" : "줄인다"},
      {"current", text::format_thousands(static_cast<long long>(current))},
      {"target", text::format_thousands(b.target)},
      {"low", text::format_thousands(b.low)},
      {"high", text::format_thousands(b.high)},
      {"ratio", fmt::format("{:.1f}", static_cast<double>(b.target) /
                                          static_cast<double>(std::max<std::size_t>(current, 1)))},
      {"facts", or_none(facts_memo)},
      {"reference", quoted("참고 자료", reference_notes)},
      {"banned_terms", joined_or_none(banned_terms)},
      {"slots", text::join(entries, "\n\n")}};
}

std::map<std::string, std::string> parse_fits(std::string_view answer) {
  std::map<std::string, std::string> out;
  const auto parsed = contract::parse_json(llm::wire::json_object_text(answer));
  if (!parsed || !parsed->is_object()) return out;
  const auto list = parsed->find("texts");
  if (list == parsed->end() || !list->is_array()) return out;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    const auto t = item.find("text");
    if (id == item.end() || t == item.end() || !id->is_string() || !t->is_string()) continue;
    const auto text = text::trim(t->get_ref<const std::string&>());
    // A repeated id keeps its last non-blank text. The trimmed view points into the parsed answer,
    // so it is copied before that goes away.
    if (!text.empty()) out[id->get<std::string>()] = std::string(text);
  }
  return out;
}

int apply_fits(json& payload, const std::map<std::string, std::string>& fixes) {
  if (!payload.is_object()) return 0;
  int changed = 0;
  for (const auto& [id, fix] : fixes) {
    if (id == "intro" || id == "verdict") {
      // Only a piece that already has text is replaced, so an answer cannot add an opening or
      // closing the post did not have.
      if (text::is_blank(contract::string_member(payload, id.c_str()))) continue;
      payload[id] = fix;
      ++changed;
      continue;
    }
    if (!id.starts_with("beat:")) continue;
    const auto digits = std::string_view(id).substr(5);
    // Digits only and at most six of them, so the conversion below cannot throw on an id the model
    // made up, such as "beat:x" or a very long number.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto index = static_cast<std::size_t>(std::stoul(std::string(digits)));
    auto beats = payload.find("beats");
    if (beats == payload.end() || !beats->is_array() || index >= beats->size()) continue;
    auto& beat = (*beats)[index];
    if (!beat.is_object() || text::is_blank(contract::string_member(beat, "text"))) continue;
    beat["text"] = fix;
    ++changed;
  }
  return changed;
}

}  // namespace vl::generate::form
