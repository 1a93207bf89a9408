/*
 * Keeps a constant table of four post types and answers lookups by their text id. label, hints and
 * hint_lines all go through entry, which turns the id into an enum value and uses kDefault when
 * that fails. The views and references handed out point into the static table, so they stay valid
 * while the program runs.
 */
#include "generate/post_types.hpp"

namespace vl::generate::post_types {

namespace {

struct Entry {
  db::PostType type;
  std::string_view label;
  std::string_view description;
  std::array<std::string_view, 4> hints;
};

// available() lists the types in this order, and info stays last because entry falls back to the
// last element.
constexpr std::array<Entry, 4> kTypes = {{
    {db::PostType::case_,
     "사례소개",
     "실제로 처리한 건 하나를 문제부터 결과까지 보여줍니다.",
     {"사례 하나를 고르고 끝까지 그 사례로 간다. 일반론으로 흩어지지 않는다",
      "문제 → 확인한 것 → 처리 → 결과 순으로 절을 만든다",
      "처음 상태와 끝난 상태를 대비해서 보여준다",
      "같은 상황일 때 어떻게 판단하면 되는지로 마무리한다"}},
    {db::PostType::technical,
     "기술글",
     "어떻게 하는지, 왜 그렇게 하는지를 근거와 함께 설명합니다.",
     {"무엇을 하는지보다 **왜 그렇게 하는지**에 한 절을 쓴다",
      "절차가 있으면 순서대로 쓰고, 단계마다 확인할 것을 붙인다",
      "자료에 수치·규격이 있으면 살린다. 없는 숫자를 지어내지 않는다",
      "흔히 잘못 알려진 것을 하나 짚는다"}},
    {db::PostType::issue,
     "이슈분석",
     "요즘 문제가 되는 사안을 놓고 무엇이 쟁점인지 정리합니다.",
     {"무엇이 왜 지금 문제인지부터 짚는다",
      "쟁점을 절로 세우고, 각 쟁점에서 입장이 갈리는 지점을 보여준다",
      "'무조건 이게 맞다'로 끝내지 않는다. 상황별로 답이 갈리게 쓴다",
      "자료에 없는 주장은 넣지 않는다. 추측과 사실을 섞지 않는다"}},
    {db::PostType::info,
     "정보성",
     "처음 알아보는 사람에게 전체를 설명합니다. 가장 무난한 선택입니다.",
     {"독자가 무엇을 모르는지부터 짚고 시작한다", "전체 그림을 먼저 주고 세부로 내려간다",
      "용어를 처음 쓸 때 한 번 풀어 준다", "판단 기준을 주고 다음에 할 일로 마무리한다"}},
}};

const Entry& entry(std::string_view post_type) {
  const auto type = from_text<db::PostType>(post_type).value_or(kDefault);
  for (const auto& e : kTypes) {
    if (e.type == type) return e;
  }
  // Reached only if a db::PostType value has no row in the table.
  return kTypes.back();
}

}  // namespace

std::string_view label(std::string_view post_type) {
  return entry(post_type).label;
}

const std::array<std::string_view, 4>& hints(std::string_view post_type) {
  return entry(post_type).hints;
}

std::string hint_lines(std::string_view post_type, const std::vector<std::string>& profile_hints) {
  std::string out;
  // The line break goes before every hint but the first, so nothing trails: four type hints and
  // two profile hints give six items joined by five breaks.
  const auto add = [&out](std::string_view hint) {
    if (!out.empty()) out += '\n';
    out += "- ";
    out += hint;
  };
  for (const auto hint : hints(post_type)) add(hint);
  for (const auto& hint : profile_hints) add(hint);
  return out;
}

std::vector<PostTypeInfo> available() {
  std::vector<PostTypeInfo> out;
  for (const auto& e : kTypes) out.push_back({to_text(e.type), e.label, e.description});
  return out;
}

}  // namespace vl::generate::post_types
