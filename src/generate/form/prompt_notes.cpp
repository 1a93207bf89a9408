#include "generate/form/prompt_notes.hpp"

#include <fmt/format.h>

#include "text/join.hpp"
#include "text/space.hpp"

namespace vl::generate::form {

std::string photo_notes(const std::vector<PhotoNote>& photos) {
  if (photos.empty()) return "(사진 없음)";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& p = photos[i];
    const std::string caption = text::collapse_space(p.photo.caption);
    if (p.video) {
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
  std::vector<std::string_view> items;
  if (!known.directions) items.emplace_back("가장 가까운 역과 도보 시간");
  for (const std::string_view always : {"좌석 수와 단체석 여부", "주차", "예약", "대기 시간",
                                        "직원 응대와 주문·서빙 속도", "동네 분위기와 상권"}) {
    items.push_back(always);
  }
  if (!known.hours) items.emplace_back("영업시간");
  if (!known.prices) items.emplace_back("가격");
  return text::join(items, " · ");
}

std::string heading_notes(const std::vector<std::string>& headings) {
  std::vector<std::string> lines;
  for (const auto& h : headings) {
    if (!text::is_blank(h)) {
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
