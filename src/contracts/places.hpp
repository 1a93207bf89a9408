#pragma once
// Wire models of the place search: the query and the candidates the owner picks from.
#include <string>

#include "contracts/model.hpp"

namespace vl::contract {

struct SearchPlacesRequest {
  std::string query;
  VL_CONTRACT(SearchPlacesRequest);
};

struct PlaceCandidate {
  std::string place_id;
  std::string name;
  std::string hint;
  std::string keyword;
  VL_CONTRACT(PlaceCandidate);
};

}  // namespace vl::contract
