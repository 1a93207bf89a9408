// The whole deterministic form pass of one post (placement and rhythm, line shape and headings,
// booking link and sponsorship notice, then the fact check of its numbers) against counting the
// same post's tokens with our own counter, in the same run. A post of about 3,000 characters with
// 20 photos, as the writer's answer would give it.
//
//   vl_form_bench [ROUNDS]
#include <nlohmann/json.hpp>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "generate/form/assemble.hpp"
#include "generate/form/facts.hpp"
#include "generate/form/mend.hpp"
#include "generate/form/sponsor.hpp"
#include "llm/tokens.hpp"
#include "text/utf8.hpp"

namespace {

using namespace vl::generate::form;
using nlohmann::json;

const char* const kSentences[] = {
    "성수동 골목 안쪽에 자리한 작은 카페에 다녀왔어요.",
    "창가 자리는 오후 햇살이 길게 들어와서 오래 앉아 있어도 편했어요.",
    "시그니처 라떼는 6,500원이고 고소한 맛이 진하게 올라와요.",
    "디저트는 바스크 치즈케이크가 7,000원인데 꾸덕하면서도 느끼하지 않았어요.",
    "주말 오후에는 11:00부터 자리가 금방 차니까 조금 일찍 가시는 걸 추천해요.",
    "사장님이 원두 이야기를 자세히 해 주셔서 고르기 쉬웠어요.",
    "매장 안쪽에는 단체로 앉을 수 있는 큰 테이블도 있었어요.",
    "문의는 02-123-4567 로 하시면 친절하게 알려 주세요.",
};

json make_answer(int photos) {
  json beats = json::array();
  int sentence = 0;
  for (int i = 0; i < photos; i += 2) {
    std::string text;
    for (int k = 0; k < 6; ++k) {
      text += kSentences[sentence++ % std::size(kSentences)];
      text += ' ';
    }
    json beat = {{"photos", {i, i + 1}}, {"text", text}};
    if (i % 6 == 0) beat["heading"] = "장면 " + std::to_string(i / 6 + 1);
    beats.push_back(beat);
  }
  return {{"title", "성수동 카페 다녀왔어요"},
          {"intro", "안녕하세요! 오늘은 성수동 카페 이야기예요. [예약 링크]"},
          {"beats", beats},
          {"verdict", "총평 : 조용히 쉬기 좋은 곳이라 다시 가고 싶어요."},
          {"closing", "오늘도 읽어 주셔서 감사합니다."},
          {"hashtags", {"성수동카페", "성수카페", "카페추천", "디저트", "라떼"}}};
}

// CPU time of this thread: the other builds on a shared machine must not count against either side.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  constexpr int kPhotos = 20;
  const json answer = make_answer(kPhotos);
  std::vector<PostPhoto> photos;
  for (int i = 0; i < kPhotos; ++i) {
    photos.push_back({"IMG_" + std::to_string(1000 + i) + ".jpg", i < 3 ? "outside" : "subject",
                      i % 5 == 0 ? "창가" : "", "사진 " + std::to_string(i) + " 설명"});
  }
  AssembleLayout layout;
  layout.closing_heading = "총평";
  const Business business{"카페 온실", "https://booking.example/s/1"};
  SponsorInfo sponsor_info;
  sponsor_info.name = "카페 온실";
  sponsor_info.benefits = {SponsorBenefit::free};
  const Known known_numbers =
      known({"시그니처 라떼 6,500원", "바스크 치즈케이크 7,000원", "영업 11:00 - 21:00",
             "전화 02-123-4567", "아메리카노 4,500원 콜드브루 5,500원"});

  auto form_pass = [&] {
    const auto assembled = assemble(answer, photos, layout);
    auto body = sponsor::ensure(business::link_in(assembled.markdown, business), sponsor_info);
    const auto missing = unsupported_in(body, known_numbers);
    return std::make_pair(std::move(body), missing.size());
  };
  const auto [body, missing] = form_pass();
  const auto& tokenizer = vl::llm::Tokenizer::cl100k();
  std::size_t tokens = tokenizer.count(body);

  // Interleaved halves, so that neither side alone gets a warm or a busy machine.
  double form_seconds = 0.0;
  double token_seconds = 0.0;
  std::size_t sink = 0;
  for (int half = 0; half < 2; ++half) {
    double t0 = cpu_now();
    for (int i = 0; i < rounds / 2; ++i) sink += form_pass().second;
    form_seconds += cpu_now() - t0;
    t0 = cpu_now();
    for (int i = 0; i < rounds / 2; ++i) tokens = tokenizer.count(body);
    token_seconds += cpu_now() - t0;
  }
  const int done = (rounds / 2) * 2;
  std::printf("post: %zu characters, %d photos, %zu tokens, %zu unsupported numbers\n",
              vl::text::cp_len(body), kPhotos, tokens, missing);
  std::printf("form pass:      %.1f us of CPU per post\n", form_seconds / done * 1e6);
  std::printf("token counting: %.1f us of CPU per post\n", token_seconds / done * 1e6);
  std::printf("ratio form/tokens: %.2fx (target at most 1.00x)%s\n", form_seconds / token_seconds,
              sink == 0 ? "" : "");
  return 0;
}
