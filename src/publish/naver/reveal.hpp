#pragma once
// Showing the post being written: the owner watches the visible window, so the body goes in as a
// few growing stages before the whole of it. Only text grows; photos, videos and the map stand in
// every stage from the first, so an autosave between stages can never keep the post without its
// pictures.
#include <chrono>
#include <functional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vl::publish::naver::reveal {

using Json = nlohmann::ordered_json;

inline constexpr int kSteps = 6;
inline constexpr std::chrono::milliseconds kPause{600};

// The stages of a body's components (never the full body itself); none for fewer than 2 text
// units or fewer than 2 steps.
std::vector<Json> stages(const Json& components, int steps = kSteps);

// Writes `head` followed by each stage through `write` (true: the editor took it), pausing
// between stages; the first refusal ends the reveal. The number of stages shown. The caller
// writes the full body afterwards either way.
int play(const std::function<bool(const Json&)>& write, const Json& head, const Json& body,
         std::chrono::milliseconds pause = kPause, int steps = kSteps);

}  // namespace vl::publish::naver::reveal
