#pragma once
// The shipped "naver_place" pack, and origins for the tests of place work.
#include <filesystem>

#include "crawl/place_urls.hpp"
#include "publish/selector_pack.hpp"
#include "core/config.hpp"

namespace vl::test {

inline publish::SelectorPack shipped_place_pack() {
  const auto path = vl::source_dir() / "data/selectors/naver_place.v1.json";
  return publish::parse(publish::read_file_bytes(path), path);
}

inline crawl::PlaceOrigins test_origins() {
  return {"https://place.test", "https://map.test"};
}

}  // namespace vl::test
