/*
 * Builds the Korean text blocks that tell the model how a blog is written. style_notes,
 * layout_notes and outline_notes each turn one side of the StyleProfile into instructions and have
 * a default for a missing profile; example_terms gathers the terms by which style_examples picks
 * sample posts. The functions keep no state, and blank values are dropped on the way so that no
 * label stands without content.
 */
#include "generate/writer/notes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "generate/form/shape.hpp"
#include "style/analysis.hpp"
#include "style/layout.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::writer {
namespace {

void add_field(std::vector<std::string>& lines, std::string_view label, std::string_view value) {
  const auto v = text::collapse_space(value);
  if (!v.empty()) lines.push_back(fmt::format("- {}: {}", label, v));
}

// Blank entries drop out before joining, so {"해요", " ", "네요"} gives "해요 · 네요" after the label;
// with nothing left the line is omitted.
void add_field(std::vector<std::string>& lines, std::string_view label,
               const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  for (const auto& v : values) {
    auto c = text::collapse_space(v);
    if (!c.empty()) kept.push_back(std::move(c));
  }
  if (!kept.empty()) lines.push_back(fmt::format("- {}: {}", label, text::join(kept, " · ")));
}

void add_term(std::vector<std::string>& terms, std::string_view term) {
  auto t = text::collapse_space(term);
  if (!t.empty()) terms.push_back(std::move(t));
}

}  // namespace

std::string style_notes(const std::optional<style::StyleProfile>& style,
                        std::string_view blog_topic) {
  std::vector<std::string> lines;
  const auto topic = text::collapse_space(blog_topic);
  // A profile that exists but is not usable is treated like none. The marker line also names a
  // plain voice, so the model still gets an instruction.
  if (!style || !style->usable()) {
    lines.emplace_back("(배운 문체 없음 — 담백한 해요체로, 감탄사와 상투구 없이 쓴다)");
    if (!topic.empty()) lines.push_back("- 이 블로그가 다루는 것: " + topic);
    return text::join(lines, "\n");
  }
  if (!topic.empty()) lines.push_back("- 이 블로그가 다루는 것: " + topic);
  const auto& s = *style;
  add_field(lines, "어체", s.speech_level);
  add_field(lines, "문장 리듬", s.sentence_note);
  add_field(lines, "자주 쓰는 어미", s.endings);
  add_field(lines, "표지 표현 (그대로 살려 쓴다)", s.signature_phrases);
  add_field(lines, "이모지 사용", s.emoji_usage);
  add_field(lines, "쓰는 이모지 (이 목록 밖은 쓰지 않는다)", s.emojis);
  add_field(lines, "글의 흐름", s.structure);
  add_field(lines, "사진 밑 설명", s.caption_style);
  add_field(lines, "해시태그 규칙", s.hashtag_pattern);
  add_field(lines, "해시태그 예", s.hashtag_examples);
  return text::join(lines, "\n");
}

std::string layout_notes(const std::optional<style::StyleProfile>& style, int chosen_chars) {
  // chosen_chars has no effect without a learnt shape. With one, 0 means that the learnt length
  // stands.
  if (!style) return style::layout::LayoutProfile{}.as_prompt();
  return style::line_shape_of(style->layout).as_prompt(chosen_chars);
}

std::string outline_notes(const std::optional<style::StyleProfile>& style,
                          const std::vector<std::string>& owner_headings) {
  std::optional<form::HeadingSkeleton> skeleton;
  if (style) {
    skeleton = form::HeadingSkeleton{style->layout.headings_per_post, style->layout.map_share,
                                     style->layout.closing_heading, style->layout.heading_samples};
  }
  std::vector<std::string> lines;
  // Blank entries do not count as fixed headings, so a list of blanks leaves the blog's own habit
  // in force.
  const bool owner_fixed = std::any_of(owner_headings.begin(), owner_headings.end(),
                                       [](const std::string& h) { return !text::is_blank(h); });
  // The order of the branches matters. heading_free is asked before the count, because a
  // heading-free blog whose count is 0 would otherwise be described as not yet measured; the
  // owner's headings come first since they are the exception to the blank-heading rule.
  if (form::heading_free(skeleton) && owner_fixed) {
    lines.emplace_back(
        "이 블로그는 인용구 소제목을 쓰지 않는다. 다만 주인이 정한 소제목은 정한 순서 그대로 그 "
        "장면의 비트 `heading` 에 쓴다. 다른 비트의 `heading` 은 빈 문자열로 둔다. 그 밖에 장면이 "
        "바뀌는 것은 문단의 첫 줄과 빈 줄로만 보여 준다.");
  } else if (form::heading_free(skeleton)) {
    lines.emplace_back(
        "이 블로그는 인용구 소제목을 쓰지 않는다. 모든 비트의 `heading` 은 빈 문자열로 둔다. "
        "장면이 바뀌는 것은 문단의 첫 줄과 빈 줄로만 보여 준다.");
  } else if (!skeleton || skeleton->headings_per_post <= 0) {
    lines.emplace_back(
        "이 블로그가 글 한 편에 소제목을 몇 개 쓰는지는 아직 재지 못했다. 소제목은 장면이 크게 "
        "바뀌는 곳에만 둔다.");
  } else {
    lines.push_back(
        fmt::format("이 블로그는 글 한 편에 인용구 소제목을 약 {}개 쓴다 (맺는 소제목 포함).",
                    skeleton->headings_per_post));
    std::vector<std::string> samples;
    for (const auto& h : skeleton->heading_samples) {
      auto c = text::collapse_space(h);
      if (!c.empty()) samples.push_back(std::move(c));
    }
    if (!samples.empty()) lines.push_back("실제로 쓴 소제목: " + text::join(samples, " · "));
    const auto closing = text::collapse_space(skeleton->closing_heading);
    // write hands the closing heading to the assembler on its own, so the model is told to leave
    // it out of the beats; otherwise it could appear twice.
    if (!closing.empty()) {
      lines.push_back(fmt::format(
          "글은 \"{}\" 소제목으로 맺는다. 그 자리에는 `verdict` 가 들어가고 소제목은 코드가 "
          "붙이니, 어느 비트의 `heading` 에도 이 소제목을 쓰지 않는다.",
          closing));
    }
    lines.emplace_back("항목이나 단계마다 소제목을 따로 달지 않는다.");
  }
  lines.emplace_back("소제목이 없는 문단은 첫 줄에서 어떤 장면인지 밝힌다.");
  lines.emplace_back("문단마다 새로 시작하지 말고, 진행 순서대로 앞 문단을 이어받는다.");
  return text::join(lines, "\n");
}

std::vector<std::string> example_terms(const std::optional<contract::PlaceSnapshot>& place,
                                       std::string_view keyword) {
  std::vector<std::string> terms;
  if (place) add_term(terms, place->category);
  add_term(terms, keyword);
  // The keyword "성수 카페" gives the whole phrase, then "성수" and "카페". One-character words are
  // skipped, and a one-word keyword is listed twice.
  for (const auto& word : text::words(keyword)) {
    if (text::cp_len(word) >= 2) add_term(terms, word);
  }
  if (place) {
    add_term(terms, place->place_name);
    // The limit counts menu positions, so a blank name uses up one of them.
    for (std::size_t i = 0; i < place->menus.size() && i < kMenuTerms; ++i) {
      add_term(terms, place->menus[i].name);
    }
  }
  return terms;
}

std::string style_examples(const std::vector<style::StyleSample>& samples,
                           const std::vector<std::string>& terms) {
  const auto picked = style::relevant(samples, terms, kExamplesInPrompt);
  if (picked.empty()) return "(예시 없음)";
  std::vector<std::string> blocks;
  for (const auto& s : picked) {
    std::string block = fmt::format("── 예시 {} ──\n제목: {}\n{}", blocks.size() + 1, s.title,
                                    text::trim(s.excerpt));
    // The mark for the omitted middle tells the model that the excerpt and the ending are not
    // adjacent text.
    if (!text::is_blank(s.ending))
      block += "\n\n(… 중략 …)\n\n" + std::string(text::trim(s.ending));
    std::vector<std::string> tags;
    for (const auto& t : s.tags) {
      if (!text::is_blank(t)) tags.emplace_back(text::trim(t));
    }
    if (!tags.empty()) block += "\n" + text::join(tags, " ");
    blocks.push_back(std::move(block));
  }
  return text::join(blocks, "\n\n");
}

}  // namespace vl::generate::writer
