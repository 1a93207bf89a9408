#pragma once
// The sponsorship details of a post: what the owner received and how the notice reads. One model
// for the wire, the folder row and the code that writes the notice.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/model.hpp"
#include "core/enum_text.hpp"

namespace vl::contract {

// Declaration order is the order the words stand in the notice.
enum class SponsorBenefit { free, discount, fee, voucher, refund, commission };
enum class SponsorStyle { a, b, c };

}  // namespace vl::contract

VL_ENUM_TEXT(vl::contract::SponsorBenefit, {vl::contract::SponsorBenefit::free, "free"},
             {vl::contract::SponsorBenefit::discount, "discount"},
             {vl::contract::SponsorBenefit::fee, "fee"},
             {vl::contract::SponsorBenefit::voucher, "voucher"},
             {vl::contract::SponsorBenefit::refund, "refund"},
             {vl::contract::SponsorBenefit::commission, "commission"});
VL_ENUM_TEXT(vl::contract::SponsorStyle, {vl::contract::SponsorStyle::a, "a"},
             {vl::contract::SponsorStyle::b, "b"}, {vl::contract::SponsorStyle::c, "c"});

namespace vl::contract {

struct SponsorInfo {
  std::string name;
  std::vector<SponsorBenefit> benefits;
  std::string detail;
  SponsorStyle style = SponsorStyle::a;
  bool title_prefix = false;
  bool tag = true;
  VL_CONTRACT(SponsorInfo);
};

// Details that cannot make a notice.
enum class SponsorProblem { blank_name, fee_style_without_fee };
std::optional<SponsorProblem> sponsor_problem(const SponsorInfo& info);
// The owner's words for it.
std::string_view sponsor_message(SponsorProblem problem);

// Throws an EngineError (422 request.invalid) with the owner's message, naming the field.
void check_sponsor(const SponsorInfo& info);

}  // namespace vl::contract
