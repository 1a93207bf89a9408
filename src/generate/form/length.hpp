#pragma once
// How long a post should be and how long it is. The owner's own posts set the length unless the
// owner chose another one; a post is counted the way the learned length was counted (the blog
// shows no captions, so they do not count here). A post outside ±15 % of its target is refitted
// piece by piece, so that the line breaks and blank lines code made stay as they are.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "generate/form/assemble.hpp"

namespace vl::generate::form {

inline constexpr int kDefaultTargetChars = 1600;  // a blog never measured
inline constexpr int kMinTargetChars = 600;
inline constexpr int kMaxTargetChars = 3000;
inline constexpr int kLengthTolerancePercent = 15;
inline constexpr double kLengthTolerance = kLengthTolerancePercent / 100.0;
inline constexpr int kMaxFitPasses = 2;
inline constexpr int kFitMaxOutputTokens = 8000;
inline constexpr double kOvershoot = 0.05;
inline constexpr double kFitTemperature = 0.4;

struct Band {
  int target = 0;
  int low = 0;
  int high = 0;
  bool holds(std::size_t count) const {
    return static_cast<long long>(count) >= low && static_cast<long long>(count) <= high;
  }
};

// The learned length as the settings screen shows it: 0 when unmeasured, else 600–3000.
int usual(int learned_chars);
// The owner chose another length: the learned one is known and the target is more than 15 % off.
bool chosen(int target_chars, int learned_chars);
// Characters of the visible text without white space and without photos (captions included).
std::size_t count(std::string_view markdown);
Band band(int target_chars);
// The length paragraph of the writing prompt.
std::string notes(int target_chars, int learned_chars, int beats);

// A piece of the answer that may be rewritten: "intro", "beat:{index}" or "verdict".
struct Slot {
  std::string id;
  std::string captions;
  std::string text;
};
std::vector<Slot> slots(const nlohmann::json& payload, const std::vector<PostPhoto>& photos);
// Every slot grows or shrinks by one proportion, aiming a little past the target.
int slot_aim(std::string_view text, std::size_t current, int target);
// The "fit-length" prompt's values.
std::map<std::string, std::string, std::less<>> fit_values(
    const std::vector<Slot>& slots, std::size_t current, const Band& band,
    std::string_view facts_memo, std::string_view reference_notes,
    const std::vector<std::string>& banned_terms);
// Slot id → new text, from an object whose `texts` lists items with a string `id` and a
// non-blank `text`; any other shape gives none.
std::map<std::string, std::string> parse_fits(std::string_view answer);

// Puts the fixes of existing, non-blank pieces into `payload` (the caller's copy); how many.
int apply_fits(nlohmann::json& payload, const std::map<std::string, std::string>& fixes);

}  // namespace vl::generate::form
