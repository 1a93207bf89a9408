/*
 * Runs the text gates that need no model on small hand-made posts and pins their verdicts,
 * measured values and exact Korean messages. The checks are plain calls that share no state, so
 * each test stands alone. Inputs sit on or just past a threshold, which means a change to
 * rounding, limits or wording shows up as a failed comparison.
 */
#include "generate/gates/checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generate/form/sponsor.hpp"
#include "generate/form/visible.hpp"

namespace vl::generate::gates {
namespace {

// Each word keeps a trailing space, so joined runs such as words("a", 2) + words("b", 1) still
// split into three words.
std::string words(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " ";
  return out;
}

TEST(GateChecks, LengthFloorFollowsThePhotos) {
  struct Case {
    int target;
    std::optional<int> photos;
    int want;
  };
  // Without a photo count the floor is 85% of the target: 1600 gives 1360. With one it grows by
  // about 21 characters a photo, from 441 at 3 photos to 802 at 20. Going back 3 photos from 441
  // gives 377, so -4 counts as no photos. For 1300 with 40 photos the floor stops at 1105, again
  // 85%.
  const Case cases[] = {{1600, 20, 802},
                        {1600, 3, 441},
                        {1600, std::nullopt, 1360},
                        {1600, -4, 377},
                        {1300, 40, 1105}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(from_target(c.target, c.photos).min_chars, c.want);
  }
  // A caption counts; hashtags and heading markers do not.
  const auto visible = form::visible_text("## 메뉴\n\n![창가 자리](1.jpg)\n\n#성수 #카페\n");
  GateConfig config;
  // One above the real count: 2 characters of heading and 4 of caption make 6, since the space
  // inside the caption is not counted.
  config.min_chars = 7;
  const auto r = check_length(visible, config);
  EXPECT_EQ(r.value, 6.0);
  EXPECT_FALSE(r.passed);
  EXPECT_EQ(r.message, "본문 6자 (임계 7자 이상)");
}

TEST(GateChecks, KeywordDensity) {
  struct Case {
    const char* name;
    std::string visible;
    std::vector<std::string> terms;
    std::string topic;
    bool passed;
    std::string message;
    std::optional<double> value;
  };
  // 400 words: 10 of "성수", 2 of "카페", the rest filler.
  const std::string two_terms = words("성수", 10) + words("카페", 2) + words("가", 388);
  // Density is a term's count over all words. In the first case 10/400 and 2/400 give 2.5% and
  // 0.5%: the sum 3.0% is held to the lower limit, the average 1.5% to the upper one. In the
  // crowding case the average is (7+1+1)/3 = 3.0% and passes, but one term at 7% breaks its own 6%
  // limit, and the value reported is that term's.
  const Case cases[] = {
      {"two terms pass with the sum and the average",
       two_terms,
       {"성수", " 카페 "},
       "",
       true,
       "키워드 밀도 낱말 평균 1.50% (임계 3.0% 이하) · 낱말 합 3.00% (임계 0.5% 이상)",
       1.5},
      {"one term, the topic standing in",
       words("성수", 2) + words("가", 98),
       {},
       "성수",
       true,
       "키워드 밀도 2.00% (임계 0.5~3.0%)",
       2.0},
      {"too rare",
       words("가", 300) + "성수",
       {"성수"},
       "",
       false,
       "키워드 밀도 0.33% (임계 0.5% 이상) — 글이 키워드에서 벗어났습니다. [다시 쓰기] 를 "
       "눌러보세요.",
       0.332},
      {"too often",
       words("성수", 5) + words("가", 45),
       {"성수"},
       "",
       false,
       "키워드 밀도 10.00% (임계 3.0% 이하) — 같은 말이 너무 자주 나옵니다.",
       10.0},
      {"one term crowds out the other",
       words("성수", 7) + words("카페", 1) + words("빵", 1) + words("가", 91),
       {"성수", "카페", "빵"},
       "",
       false,
       "'성수' 밀도 7.00% (임계 6% 이하) — 이 말이 너무 자주 나옵니다.",
       7.0},
      {"empty body",
       " \n",
       {"성수"},
       "",
       false,
       "본문이 비어 있어 키워드 밀도를 재지 못했습니다.",
       0.0},
      {"no terms", "글", {" "}, "", false, "본문이 비어 있어 키워드 밀도를 재지 못했습니다.", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_keyword_density(c.visible, c.terms, c.topic, {});
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.message, c.message);
    ASSERT_TRUE(r.value.has_value());
    // The value is rounded to three decimals, so 1/301 is stored as 0.332 while the message prints
    // 0.33%. The tolerance only absorbs floating-point noise.
    EXPECT_NEAR(*r.value, *c.value, 1e-9);
  }
}

TEST(GateChecks, BannedTermsDisclosureAndFacts) {
  // The term is found in the title and inside a longer word; only the listed term that occurs
  // becomes a hit.
  const auto banned = check_banned_terms("최고의 카페", "본문", {"최고", "유일"});
  EXPECT_FALSE(banned.passed);
  EXPECT_EQ(banned.message, "금칙어 1건: 최고 (임계 0건)");
  EXPECT_EQ(banned.hits, std::vector<std::string>{"최고"});
  EXPECT_EQ(check_banned_terms("제목", "본문", {"최고"}).message, "금칙어 0건 (임계 0건)");

  contract::SponsorInfo info;
  info.name = "가게";
  info.benefits = {contract::SponsorBenefit::free};
  const auto notice = form::sponsor::block(info);
  EXPECT_TRUE(check_disclosure(notice + "\n\n본문\n", info).passed);
  // The same notice fails once a photo stands above it: being present is not enough, it must open
  // the post.
  const auto moved = check_disclosure("![a](1.jpg)\n\n" + notice + "\n\n본문\n", info);
  EXPECT_FALSE(moved.passed);
  EXPECT_EQ(moved.message, "글 맨 위에 협찬 표시가 없습니다");
  EXPECT_TRUE(moved.hits.empty());

  // Seven numbers go in and the phone number is in the source, leaving six. The message names five
  // and ends with an ellipsis, but hits keeps all six.
  const auto facts = check_facts("1,000원 2,000원 3,000원 4,000원 5,000원 6,000원 02-123-4567",
                                 {"전화 02-123-4567"}, {});
  EXPECT_FALSE(facts.passed);
  EXPECT_EQ(facts.message,
            "자료에 없는 숫자 6건 (임계 0건) — 1,000원, 2,000원, 3,000원, 4,000원, 5,000원 …");
  EXPECT_EQ(facts.hits.size(), 6u);
  EXPECT_EQ(check_facts("전화 02-123-4567", {"02-123-4567"}, {}).message,
            "자료에 없는 숫자 0건 (임계 0건)");
  // A price in Korean units is read on both sides.
  EXPECT_FALSE(check_facts("세트 2만5천원", {"세트 20,000원"}, {}).passed);
  // Bold marks and the space inside the amount are ignored, so it reads as 25,000 and matches the
  // source.
  EXPECT_TRUE(check_facts("세트 **2만 5천**원", {"세트 25,000원"}, {}).passed);
}

TEST(GateChecks, Duplication) {
  const std::string sentence =
      "성수동골목안쪽에자리한이카페는직접로스팅한원두로내린핸드드립커피와계절과일타르트가유명합니";
  const std::string pasted =
      "성수동 골목 안쪽에 자리한 이 카페는 직접 로스팅한 원두로 내린 핸드드립 커피와 계절과일 "
      "타르트가 유명합니";
  const std::string body = "처음 가 봤어요.\n\n" + pasted + "다.\n";
  // The source has no spaces and the body does, yet the 45 shared characters pass the 40 limit.
  // The hit keeps the body's own spacing and stops before the last syllable, which the source
  // lacks.
  const auto copied = check_duplication(form::visible_text(body), body, {}, {sentence}, {});
  EXPECT_FALSE(copied.passed);
  EXPECT_EQ(copied.hits, std::vector<std::string>{pasted});
  EXPECT_EQ(copied.message,
            "참고 자료 문장을 그대로 옮긴 곳 1건 — 내 말투로 풀어 써 주세요 (공백 빼고 40자 이상 "
            "같으면 셉니다)");

  EXPECT_EQ(check_duplication("짧은 글", "짧은 글", {}, {}, {}).message,
            "최대 중복률 0.0% (없음) (임계 30.0% 이하)");
  const std::vector<OtherPost> others = {{"pos_1", "", "전혀 다른 이야기입니다"},
                                         {"pos_2", "어제 글", "오늘 성수동 카페에 다녀왔어요"}};
  // The closest post decides both the value and the title in the message; the unrelated first one
  // does not dilute it.
  const auto against = check_duplication("오늘 성수동 카페에 다녀왔어요", "", others, {}, {});
  EXPECT_FALSE(against.passed);
  EXPECT_EQ(against.message, "최대 중복률 100.0% (기존 글 「어제 글」) (임계 30.0% 이하)");
  EXPECT_EQ(against.value, 100.0);
}

TEST(GateChecks, UndecidedAndNumbersPrintAsTheOwnerReadsThem) {
  const auto r = undecided(GateId::grounding, 2);
  EXPECT_FALSE(r.passed);
  EXPECT_FALSE(r.value.has_value());
  EXPECT_EQ(r.message, "근거 검사를 마치지 못했습니다. 본문을 직접 한 번 봐주세요. (임계 2)");
  EXPECT_EQ(float_text(0.5), "0.5");
  EXPECT_EQ(float_text(3.0), "3.0");
  EXPECT_EQ(float_text(30), "30.0");
}

}  // namespace
}  // namespace vl::generate::gates
