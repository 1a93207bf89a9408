#pragma once
// Wire models of the post-type list.
#include <string>

#include "contracts/model.hpp"

namespace vl::contract {

struct PostTypeItem {
  std::string id;
  std::string name;
  std::string description;
  VL_CONTRACT(PostTypeItem);
};

}  // namespace vl::contract
