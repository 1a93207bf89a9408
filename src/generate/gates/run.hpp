#pragma once
// Running every gate on a post and recording what they found. The deterministic gates are
// recorded before the judges are asked, and a judge that fails is recorded as undecided before
// its error is raised, so a post never keeps the verdict of a text it no longer has. Judges run
// on threads of their own; every database read and write stays on the caller's thread.
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/repo/posts.hpp"
#include "generate/gates/judges.hpp"

namespace vl::generate::profiles {
class Library;
}

namespace vl::generate::gates {

struct GateTools {
  llm::Gateway& gateway;
  prompts::Library& prompts;
  profiles::Library& profiles;
};

// What the owner's learned blog says: their voice for the spelling judge, and their posts
// (excerpt and ending of each) whose repeated phone numbers are the blog's own.
struct LearnedStyle {
  std::optional<Voice> voice;
  std::vector<std::string> samples;
};

struct GateReport {
  std::vector<GateResult> results;  // in the order run
  double cost_usd = 0.0;            // the judges' cost
  std::vector<GateId> failed() const;
};

// The measure stored with a post, as gate thresholds: the default without a target.
GateConfig config_of(const db::repo::GateConfig& measure);

// Every gate on the post's current body. `measure`, when given, is stored with the post first;
// otherwise the stored one is used, so a re-check after an edit judges by the same measure.
// Throws posts.not_found (404), generate.no_body (409), or a judge's failure once recorded.
GateReport run(db::Db& db, const GateTools& tools, const std::string& post_id,
               const LearnedStyle& style,
               const std::optional<db::repo::GateConfig>& measure = std::nullopt);

// Only banned terms and the sponsorship notice, after the post's sponsorship changed: no model
// is asked. A post no longer sponsored loses its stored notice result.
std::vector<GateResult> recheck_sponsor(db::Db& db, profiles::Library& profiles,
                                        const std::string& post_id);

}  // namespace vl::generate::gates
