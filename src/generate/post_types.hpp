#pragma once
// The fixed list of post types with their labels, descriptions and structure hints. The wire
// contract and the database share the ids (db::PostType); the hints change with that list.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/values.hpp"

namespace vl::generate::post_types {

inline constexpr db::PostType kDefault = db::PostType::info;

struct PostTypeInfo {
  std::string_view id;
  std::string_view label;
  std::string_view description;
};

// An unfamiliar type gives the default type's label and hints: generation never stops for it.
std::string_view label(std::string_view post_type);
const std::array<std::string_view, 4>& hints(std::string_view post_type);
// The type's hints, then the profile's structure hints, one per line as "- {hint}": what the
// outline prompt receives.
std::string hint_lines(std::string_view post_type, const std::vector<std::string>& profile_hints);
// Every type in its fixed order.
std::vector<PostTypeInfo> available();

}  // namespace vl::generate::post_types
