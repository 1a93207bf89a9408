#pragma once
// The quality gates behind the review screen's saves: every gate after an edit, the sponsorship
// pair after the notice changed. The owner's learned style is read afresh on each check, since
// learning may have run since the last one. The model judges of a save run after its answer on
// two threads of their own, one run per post at a time: saves that come while a post is being
// judged leave only their newest body to judge next, so a stalled provider holds at most the
// judges' threads, never one per save.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api/app.hpp"
#include "core/executor.hpp"
#include "generate/gates/run.hpp"

namespace vl::style {
class ProfileFile;
}

namespace vl::api {

class GatedPostChecks final : public PostChecks {
 public:
  GatedPostChecks(generate::gates::GateTools tools, const style::ProfileFile& style)
      : tools_(tools), style_(style) {}

  std::function<void()> run(db::Db& db, const std::string& post_id) override;
  void recheck_sponsor(db::Db& db, const std::string& post_id) override;
  // Lets the judging under way finish and takes no more.
  void stop() { pool_.shutdown(true); }

 private:
  // Judges `job`, or leaves it for the run already judging its post.
  void judge(generate::gates::JudgeJob job);
  void judge_and_record(const generate::gates::JudgeJob& job);

  generate::gates::GateTools tools_;
  const style::ProfileFile& style_;
  std::mutex mutex_;
  // Per post being judged: the version being judged, and the newest body waiting for its turn.
  // Saves reach here in any order, so versions decide what is newer.
  struct Turn {
    std::int64_t running = 0;
    std::optional<generate::gates::JudgeJob> waiting;
  };
  std::map<std::string, Turn, std::less<>> judging_;
  // The judges' own two threads: a stalled provider must not hold the pool that pipeline runs
  // and publishing share. Last, so it ends before what its work uses.
  Executor pool_{Executor::Options{"vl-judge", 2, 0, std::chrono::milliseconds(30000)}};
};

// The voice and the samples of a learned style profile; nothing for a profile that is not usable.
generate::gates::LearnedStyle learned_style(const style::ProfileFile& file);

}  // namespace vl::api
