#pragma once
// Running every gate on a post and recording what they found. The deterministic gates are
// recorded before the judges are asked, and a judge that fails is recorded as undecided before
// its error is raised, so a post never keeps the verdict of a text it no longer has. The judges
// can take minutes when a provider stalls, so they run apart from the database: measure reads
// everything they need, judge touches no connection, and record_judged keeps their verdicts only
// for a body the post still has.
#include <cstdint>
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

// What the judges of one body need, read when it was measured.
struct JudgeJob {
  std::string post_id;
  std::string markdown;  // the whole body, notice included: the verdicts are on it
  std::string body;      // what the judges read: without the notice of a sponsored post
  std::optional<Voice> voice;
  std::vector<EvidenceItem> evidence;
  GateConfig config;
  std::vector<std::string> chain;
  std::int64_t revision = 0;  // the post's version when measured: a later save's is higher
};

struct Measured {
  GateReport report;  // the deterministic gates, recorded
  JudgeJob judges;
  // False when a save replaced the body while it was measured: nothing was recorded, and that
  // save's own measure decides.
  bool current = true;
};

// The deterministic gates on the post's current body, recorded in one step with the mark that
// the body's judges are out (approval and release wait for them). `measure`, when given, is
// stored with the post first; otherwise the stored one is used, so a re-check after an edit
// judges by the same measure. Throws posts.not_found (404) or generate.no_body (409).
Measured measure(db::Db& db, const GateTools& tools, const std::string& post_id,
                 const LearnedStyle& style,
                 const std::optional<db::repo::GateConfig>& measure = std::nullopt);

// Both model judges of a measured body, side by side; touches no database.
Judged judge(const GateTools& tools, const JudgeJob& job);

// The ledger rows of every call made (paid for either way), and the verdicts only when the post
// still has the judged body, which settles its mark. Adds both to `report`; whether the verdicts
// were kept.
bool record_judged(db::Db& db, const JudgeJob& job, const Judged& judged, GateReport& report);

// When the judges could not be run at all: both undecided on the job's body, if the post still has
// it, and its mark settled, so approval does not wait for verdicts that will never come.
bool record_unjudged(db::Db& db, const JudgeJob& job);

// The first failure of the judges, if any: a gateway EngineError or a broken prompt.
std::exception_ptr failure_of(const Judged& judged);

// Every gate on the post's current body, in one go. Throws as measure does, or a judge's failure
// once recorded.
GateReport run(db::Db& db, const GateTools& tools, const std::string& post_id,
               const LearnedStyle& style,
               const std::optional<db::repo::GateConfig>& measure = std::nullopt);

// At start: the judges a stopped engine left out are recorded undecided on the body they were
// to judge, so the release rule flags them until a save judges it again. The posts settled.
std::vector<std::string> settle_interrupted(db::Db& db);

// Only banned terms and the sponsorship notice, after the post's sponsorship changed: no model
// is asked. A post no longer sponsored loses its stored notice result.
std::vector<GateResult> recheck_sponsor(db::Db& db, profiles::Library& profiles,
                                        const std::string& post_id);

}  // namespace vl::generate::gates
