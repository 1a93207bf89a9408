#pragma once
// The deterministic quality gates: what a post's text is measured by before it may leave the PC.
// Each reports a measured value next to its threshold, never a promise; all are free and fast.
// They read the post as the gates see it (the sponsorship notice set aside) and touch nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/gates.hpp"
#include "contracts/sponsor.hpp"

namespace vl::generate::gates {

using contract::GateResult;
using db::GateId;

inline constexpr double kLengthFloorRatio = 0.85;
inline constexpr int kPhotoFloorBase = 444;
inline constexpr int kPhotoFloorPerPhoto = 25;
inline constexpr double kTermCeilingRatio = 2.0;
inline constexpr std::size_t kNgram = 5;
// Paragraphs this long or shorter are not compared with each other.
inline constexpr std::size_t kShortParagraph = 80;
inline constexpr std::size_t kComparedPosts = 300;

struct GateConfig {
  int min_chars = 1105;
  double density_min = 0.5;
  double density_max = 3.0;
  double max_duplication = 30.0;
  int max_spelling_issues = 5;
  int max_unsupported = 2;
  std::size_t body_chars = 8000;
  std::size_t evidence_chars = 900;
};

// A post with few photos may be short; with many photos the owner's target rules.
GateConfig from_target(int target_chars, std::optional<int> photo_count = std::nullopt);

struct OtherPost {
  std::string id;
  std::string title;
  std::string markdown;
};

GateResult check_length(std::string_view visible, const GateConfig& config);
// `terms` are the post's keyword terms; the topic stands in when there are none.
GateResult check_keyword_density(std::string_view visible, const std::vector<std::string>& terms,
                                 std::string_view topic, const GateConfig& config);
GateResult check_banned_terms(std::string_view title, std::string_view body,
                              const std::vector<std::string>& banned);
// Sponsored posts only.
GateResult check_disclosure(std::string_view markdown, const contract::SponsorInfo& sponsor);
// `body` is the sponsorship-free Markdown (copied passages are quoted from it), `visible` its
// visible text; `others` newest first; `references` the quotes of reference material.
GateResult check_duplication(std::string_view visible, std::string_view body,
                             const std::vector<OtherPost>& others,
                             const std::vector<std::string>& references, const GateConfig& config);
// `sources` are the quotes of every citation; `own_samples` the owner's learned posts (excerpt
// and ending of each), whose repeated phone numbers are the blog's own.
GateResult check_facts(std::string_view visible, const std::vector<std::string>& sources,
                       const std::vector<std::string>& own_samples);

GateResult gate_result(GateId gate, bool passed, std::string message, std::optional<double> value,
                       std::optional<double> threshold, std::vector<std::string> hits = {});

// Failed without a value: a check that did not finish is never a pass.
GateResult undecided(GateId gate, double threshold);

// Python's str() of a float: "0.5", "3.0", "30.0".
std::string float_text(double x);

}  // namespace vl::generate::gates
