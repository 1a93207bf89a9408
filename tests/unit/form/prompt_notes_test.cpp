#include "generate/form/prompt_notes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::generate::form {
namespace {

TEST(FormPromptNotes, PhotoLinesAndUnknownFacts) {
  EXPECT_EQ(photo_notes({}), "(사진 없음)");
  const std::vector<PhotoNote> photos = {
      {{"a.jpg", "outside", "", "가게 앞"}, false},
      {{"b.jpg", "", "파스타", ""}, false},
      {{"c.mp4", "", "", ""}, true},
      {{"d.mp4", "", "", "면 뽑는 모습"}, true},
  };
  EXPECT_EQ(photo_notes(photos),
            "[0] (outside) 가게 앞\n"
            "[1] (other · 묶음: 파스타) (설명 없음)\n"
            "[2] (동영상) (내용 모름 — 영상 장면을 지어내지 말고, 영상이 있다는 것만 쓴다)\n"
            "[3] (동영상) 면 뽑는 모습");

  // Nothing known: all nine items.
  EXPECT_EQ(unknown_facts({}),
            "가장 가까운 역과 도보 시간 · 좌석 수와 단체석 여부 · 주차 · 예약 · 대기 시간 · 직원 "
            "응대와 주문·서빙 속도 · 동네 분위기와 상권 · 영업시간 · 가격");
  EXPECT_EQ(unknown_facts({true, true, true}),
            "좌석 수와 단체석 여부 · 주차 · 예약 · 대기 시간 · 직원 응대와 주문·서빙 속도 · 동네 "
            "분위기와 상권");
}

TEST(FormPromptNotes, OwnerHeadingsTitleAndTopic) {
  EXPECT_EQ(heading_notes({" ", ""}), "(정하지 않음 — 네가 장면에 맞게 지어라)");
  EXPECT_EQ(heading_notes({"시술 전", " ", "시술  후"}),
            "1. 시술 전\n2. 시술 후\n\n★ 이 제목을 **이 순서 그대로** 쓴다. 글자를 고치거나 빼지 "
            "않는다.");
  EXPECT_EQ(title_notes("  "), "(정하지 않음 — `title` 은 네가 짓는다)");
  EXPECT_TRUE(title_notes(" 뿌리  염색 후기 ").starts_with("뿌리 염색 후기\n\n"));
  EXPECT_NE(topic_notes("뿌리 염색", true).find("`뿌리 염색`"), std::string::npos);
  EXPECT_EQ(topic_notes("", false).find('`'), std::string::npos);
}

}  // namespace
}  // namespace vl::generate::form
