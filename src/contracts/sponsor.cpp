/*
 * Checks sponsorship details before a notice is made from them. sponsor_problem finds the first
 * problem, sponsor_message words it, and check_sponsor turns both into an exception.
 */
#include "contracts/sponsor.hpp"

#include <algorithm>

#include "contracts/base.hpp"
#include "core/errors.hpp"
#include "text/space.hpp"

namespace vl::contract {

std::optional<SponsorProblem> sponsor_problem(const SponsorInfo& info) {
  if (text::is_blank(info.name)) return SponsorProblem::blank_name;
  // This rule ties two fields together, which the per-field limits below cannot express: style c
  // with only "discount" fails, with "discount" and "fee" it passes.
  if (info.style == SponsorStyle::c && std::find(info.benefits.begin(), info.benefits.end(),
                                                 SponsorBenefit::fee) == info.benefits.end()) {
    return SponsorProblem::fee_style_without_fee;
  }
  return std::nullopt;
}

std::string_view sponsor_message(SponsorProblem problem) {
  switch (problem) {
    case SponsorProblem::blank_name:
      return "제공한 곳을 적어 주세요.";
    case SponsorProblem::fee_style_without_fee:
      return "원고료 문구(c)는 받은 것에 원고료가 있을 때만 고를 수 있습니다.";
  }
  // Reached only by a value outside the enum, since both enumerators return above.
  return "";
}

void check_sponsor(const SponsorInfo& info) {
  const auto problem = sponsor_problem(info);
  if (!problem) return;
  throw EngineError("request.invalid", std::string(sponsor_message(*problem)), 422,
                    *problem == SponsorProblem::blank_name ? "문제 필드: sponsor.name"
                                                           : "문제 필드: sponsor.style");
}

// Six is the number of SponsorBenefit values.
VL_CONTRACT_DEFINE(SponsorInfo, VL_FIELD(name).min_len(1).max_len(40),
                   VL_FIELD(benefits).min_items(1).max_items(6),
                   VL_FIELD(detail).max_len(40).optional(), VL_FIELD(style).optional(),
                   VL_FIELD(title_prefix).optional(), VL_FIELD(tag).optional());

}  // namespace vl::contract
