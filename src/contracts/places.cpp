/*
 * Lists the fields of the place search request and its candidates, plus the page that carries the
 * candidates.
 */
#include "contracts/places.hpp"

#include "contracts/base.hpp"

namespace vl::contract {

VL_CONTRACT_DEFINE(SearchPlacesRequest, VL_FIELD(query).max_len(200));
VL_CONTRACT_DEFINE(PlaceCandidate, VL_FIELD(place_id), VL_FIELD(name), VL_FIELD(hint).optional(),
                   VL_FIELD(keyword).optional());
VL_CONTRACT_INSTANTIATE(Page<PlaceCandidate>);

}  // namespace vl::contract
