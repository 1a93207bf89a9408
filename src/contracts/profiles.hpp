#pragma once
// Wire models of the stance profiles as the settings screen lists them: no tone, banned terms or
// call to action.
#include <string>

#include "contracts/model.hpp"

namespace vl::contract {

struct ProfileSummary {
  std::string id;
  std::string name;
  std::string description;
  std::string audience;
  VL_CONTRACT(ProfileSummary);
};

}  // namespace vl::contract
