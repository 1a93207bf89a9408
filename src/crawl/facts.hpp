#pragma once
// Reading a place's facts out of the state object its page carries, through the paths of the
// "naver_place" pack, and judging whether what was read is enough to write from.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/folders.hpp"

namespace vl::crawl {

struct PlaceFacts {
  std::string name;
  std::string category;
  std::string address;
  std::string phone;
  std::optional<double> rating;
  std::int64_t review_count = 0;
  std::string directions;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::vector<contract::MenuItem> menus;
  std::vector<contract::BusinessHour> business_hours;
  std::string description;
};

// The pack's `mappings.state` group. Key lists are a string or an array of strings.
using StateMapping = nlohmann::ordered_json;

// The state's facts for the place; empty facts when the place node is missing. Never throws on
// the state's content.
PlaceFacts read(const nlohmann::json& state, std::string_view place_id,
                const StateMapping& mapping);

// The first number in the text when it lies in 0–5.
std::optional<double> parse_rating(std::string_view text);
// Every digit of the text as one number; 0 without digits, the largest count when absurdly long.
std::int64_t parse_count(std::string_view text);
// "38000" and "38,000" give "38,000원"; any other text stays as it is.
std::string format_price(std::string_view raw);

std::int64_t count_filled(std::string_view name, std::string_view address,
                          std::string_view category, std::string_view phone,
                          const std::vector<contract::MenuItem>& menus,
                          const std::vector<contract::BusinessHour>& hours);

// Frequent Hangul words of review texts, as a hint of what the place is talked about for.
std::vector<std::string> review_keywords(const std::vector<std::string>& texts, int limit = 10,
                                         int min_count = 2);

bool grounded(const contract::PlaceSnapshot& snapshot);
// Throws crawl.insufficient_evidence when the snapshot is not enough to write from.
void require_grounded(const contract::PlaceSnapshot& snapshot);

}  // namespace vl::crawl
