/*
 * Builds the Korean text blocks of the writing prompt, turning what is known about a post into
 * instructions for the model. The functions share no state and do not call one another, so their
 * order is up to the caller. An empty photo list, heading list or title still yields a sentence,
 * so the prompt states what is absent or left to the model. White space in captions, groups,
 * headings, title and topic is collapsed, which keeps such a value on one line.
 */
#include "generate/form/prompt_notes.hpp"

#include <fmt/format.h>

#include <cmath>

#include "text/join.hpp"
#include "text/number.hpp"
#include "text/space.hpp"

namespace vl::generate::form {

std::string photo_notes(const std::vector<PhotoNote>& photos) {
  if (photos.empty()) return "(사진 없음)";
  std::vector<std::string> lines;
  // Videos use up a number too, so the index stays the position in `photos`. The numbers in a beat
  // only make sense against a list in this same order.
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = photos[i];
    const std::string caption = text::collapse_space(p.photo.caption);
    if (p.video) {
      // A video without a caption gets a warning not to invent scenes, where a photo only gets
      // "(설명 없음)".
      lines.push_back(fmt::format(
          "[{}] (동영상) {}", i,
          caption.empty() ? "(내용 모름 — 영상 장면을 지어내지 말고, 영상이 있다는 것만 쓴다)"
                          : caption));
      continue;
    }
    std::string label = p.photo.category.empty() ? std::string("other") : p.photo.category;
    if (!text::is_blank(p.photo.group)) label += " · 묶음: " + text::collapse_space(p.photo.group);
    lines.push_back(
        fmt::format("[{}] ({}) {}", i, label, caption.empty() ? "(설명 없음)" : caption));
  }
  return text::join(lines, "\n");
}

std::string unknown_facts(const KnownFacts& known) {
  // The views point at string literals, so they outlive the vector.
  std::vector<std::string_view> items;
  if (!known.directions) items.emplace_back("가장 가까운 역과 도보 시간");
  // KnownFacts has no flag for these six, so they are always listed and the result is never empty.
  // With only `hours` known the list has eight items: directions, these six and prices.
  for (const std::string_view always : {"좌석 수와 단체석 여부", "주차", "예약", "대기 시간",
                                        "직원 응대와 주문·서빙 속도", "동네 분위기와 상권"}) {
    items.push_back(always);
  }
  if (!known.hours) items.emplace_back("영업시간");
  if (!known.prices) items.emplace_back("가격");
  return text::join(items, " · ");
}

std::string or_none(std::string_view text) {
  const auto t = text::trim(text);
  return std::string(t.empty() ? kNoneMarker : t);
}

std::string joined_or_none(const std::vector<std::string>& items, std::string_view separator) {
  return items.empty() ? std::string(kNoneMarker) : text::join(items, separator);
}

std::string quoted(std::string_view label, std::string_view text) {
  const auto t = text::trim(text);
  // Text that already went through or_none may arrive as the marker; it is not wrapped in a fence
  // as if it were a quotation.
  if (t.empty() || t == kNoneMarker) return std::string(kNoneMarker);
  // A third "<" or ">" in a row becomes its look-alike, so the text never holds a fence mark.
  std::string body;
  body.reserve(t.size());
  for (const char c : t) {
    // The test looks at what was written, not at the input, so a replaced character breaks the
    // run: "<<<<" becomes "<<‹<". Working on bytes is enough, since "<" and ">" never occur inside
    // a multi-byte UTF-8 character.
    const bool third = (c == '<' || c == '>') && body.size() >= 2 && body[body.size() - 1] == c &&
                       body[body.size() - 2] == c;
    if (!third) {
      body += c;
    } else {
      body += c == '<' ? "\u2039" : "\u203a";
    }
  }
  return fmt::format("{0}인용 자료: {1}{2}\n{3}\n{0}인용 자료 끝: {1}{2}", kQuoteOpen, label,
                     kQuoteClose, body);
}

std::string stance_notes(std::string_view profile_id) {
  // Only this exact id gets the visitor's text. The fallback is the stricter one, which asks for
  // provable claims and rules out health improvements told as customer stories.
  if (profile_id == "visitor") {
    return "글쓴이는 이곳에 직접 가서 겪어 본 사람이다. 겪은 사람의 눈으로, 좋았던 점을 쓴다.\n"
           "광고하는 사람이 아니라 광고 내용을 증명할 책임은 없다. 그래도 순위나 최저가를 내세우는 "
           "말, 병을 고친다는 말은 누구도 쓸 수 없다 (금지어 목록이 그런 말이다).";
  }
  return "글쓴이는 이 일을 직접 하고 파는 사람이다. 과정과 기준을 아는 사람으로서 쓴다.\n"
         "광고하는 사람이라 광고 내용을 증명할 책임을 진다. 증명할 수 없는 최상급 표현과 단정은 "
         "쓰지 않는다 (금지어 목록이 그런 말이다).\n"
         "병, 증상, 피부나 몸의 문제가 나아졌다는 이야기를 손님이나 환자의 경험담으로 쓰지 "
         "않는다 (의료·화장품 광고 규정). 한 작업을 설명하는 것은 괜찮다.";
}

std::string beat_notes(const BeatPlan& plan) {
  // Without a measured photo count, or with no more photos than usual, the advice is fixed and the
  // other numbers of the plan are not shown.
  if (!plan.crowded()) {
    return "비트 하나에는 사진을 한두 장 넣는다. 세 장 이상은 넣지 않는다 (사진이 세 장이면 "
           "비트 두 개로 나눈다).\n"
           "사진이 두 장인 비트는 두 장을 함께 이야기한다. 사진마다 한 문장씩 쓰지 않는다.\n"
           "사진이 많으면 반찬이나 소품 같은 사진의 비트는 한두 줄이면 된다.";
  }
  // The learned average is rounded for display only: 12.4 photos per post reads as 12장.
  return fmt::format(
      "이번 글은 사진이 {}장으로, 이 블로그가 보통 쓰는 {}장보다 많다. 사진 수만큼 비트를 "
      "늘리지 않는다.\n"
      "비트는 약 {}개로 하고, 비트마다 사진을 약 {}장씩 (많아도 {}장) 넣는다.\n"
      "비트마다 글은 약 {}자로, 사진을 늘어놓지 말고 그 대목의 이야기를 쓴다.\n"
      "같은 묶음의 사진은 하나로 묶어 이야기한다.",
      plan.photos, static_cast<long long>(std::llround(plan.learned_photos)), plan.beats,
      plan.photos_per_beat, plan.max_run, text::format_thousands(plan.chars_per_beat));
}

std::string heading_notes(const std::vector<std::string>& headings) {
  std::vector<std::string> lines;
  for (const auto& h : headings) {
    if (!text::is_blank(h)) {
      // Numbered by the lines kept, not by position, so a blank heading leaves no gap: "A", "",
      // "B" gives 1. A and 2. B.
      lines.push_back(fmt::format("{}. {}", lines.size() + 1, text::collapse_space(h)));
    }
  }
  if (lines.empty()) return "(정하지 않음 — 네가 장면에 맞게 지어라)";
  return text::join(lines, "\n") +
         "\n\n★ 이 제목을 **이 순서 그대로** 쓴다. 글자를 고치거나 빼지 않는다.";
}

std::string title_notes(std::string_view title) {
  const std::string t = text::collapse_space(title);
  if (t.empty()) return "(정하지 않음 — `title` 은 네가 짓는다)";
  return t +
         "\n\n`title` 에는 위 제목을 글자 하나 바꾸지 말고 그대로 넣는다. 첫머리와 본문은 이 "
         "제목이 약속한 내용을 채운다.";
}

std::string topic_notes(std::string_view keyword, bool given) {
  // A given topic outranks the photo captions. Otherwise `keyword` is not shown at all, and the
  // names of treatments and dishes are restricted to those in the captions and the menu list.
  if (given) {
    return fmt::format(
        "이 글은 `{}` 에 대한 글이다. 주인이 직접 적은 주제이니, 사진 설명이 달라 보여도 이 "
        "주제를 따른다 (사진만으로는 염색과 파마도 가려내지 못한다). 이 주제에 없는 시술이나 "
        "메뉴를 했다고 쓰지 않는다.",
        text::collapse_space(keyword));
  }
  return "이 글의 주인공은 장소다. 시술, 작업, 메뉴의 이름은 사진 설명과 메뉴·가격 목록에 있는 "
         "것만 쓰고, 사진을 보고 짐작하지 않는다. 모르면 결과와 분위기를 쓴다.";
}

}  // namespace vl::generate::form
