#pragma once
// Wire model of the downloaded selector packs.
#include <cstdint>
#include <string>
#include <vector>

#include "contracts/model.hpp"

namespace vl::contract {

struct SelectorUpdates {
  std::vector<std::string> downloaded;  // "naver.v2", sorted; empty: the shipped packs are in force
  std::int64_t removed = 0;
  VL_CONTRACT(SelectorUpdates);
};

}  // namespace vl::contract
