/*
 * Runs the quality checks that follow a saved post. GatedPostChecks::run measures at once on the
 * caller's connection and hands back a function that queues the model judging on the pool. There
 * judge() lets one thread work on a post at a time, with judging_ under mutex_ as the shared
 * record, and judge_and_record stores the outcome and emits a progress event.
 */
#include "api/post_checks.hpp"

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/repo/posts.hpp"
#include "db/session.hpp"
#include "generate/post_progress.hpp"
#include "style/profile_file.hpp"

namespace vl::api {

namespace {

constexpr log::Logger post_checks_log("vellora.posts");

}  // namespace

// Samples are taken from any profile that can be read, the voice only from one that is usable().
generate::gates::LearnedStyle learned_style(const style::ProfileFile& file) {
  generate::gates::LearnedStyle out;
  const auto profile = file.read();
  if (!profile) return out;
  for (const auto& s : profile->samples) out.samples.push_back(s.excerpt + "\n" + s.ending);
  if (profile->usable()) {
    out.voice =
        generate::gates::Voice{profile->speech_level, profile->endings, profile->signature_phrases};
  }
  return out;
}

// An empty function means there is nothing to judge, so the caller must test it before calling.
// Call a returned one once at most: copies share a single job, and judging moves its content out.
std::function<void()> GatedPostChecks::run(db::Db& db, const std::string& post_id) {
  auto measured = generate::gates::measure(db, tools_, post_id, learned_style(style_));
  if (!measured.current) return {};
  auto job = std::make_shared<generate::gates::JudgeJob>(std::move(measured.judges));
  return [this, job] { pool_.submit([this, job] { judge(std::move(*job)); }); };
}

void GatedPostChecks::recheck_sponsor(db::Db& db, const std::string& post_id) {
  generate::gates::recheck_sponsor(db, tools_.profiles, post_id);
}

void GatedPostChecks::judge(generate::gates::JudgeJob job) {
  // Copied because `job` is moved from below, while the id is needed until the end.
  const std::string post_id = job.post_id;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = judging_.find(post_id); it != judging_.end()) {
      // With version 5 running and 7 waiting, 6 is dropped and 8 replaces 7. An equal version is
      // accepted and judged again.
      Turn& turn = it->second;
      // An older body than one already judged or waiting is not worth judging any more.
      if (job.revision >= turn.running &&
          (!turn.waiting || job.revision >= turn.waiting->revision)) {
        turn.waiting = std::move(job);
      }
      return;
    }
    // This entry claims the post: until it is erased, other threads only leave their job in it and
    // return.
    judging_.emplace(post_id, Turn{job.revision, std::nullopt});
  }
  std::optional<generate::gates::JudgeJob> next = std::move(job);
  while (next) {
    try {
      judge_and_record(*next);
    } catch (const std::exception& e) {
      post_checks_log.exception("저장 뒤 품질 판정 실패", e,
                                {{"postId", post_id}, {"type", exception_type_name(e)}});
      try {
        auto db = db::connection();
        generate::gates::record_unjudged(db, *next);
      } catch (const std::exception&) {
        // The next start settles the mark.
      }
    }
    // Taking the next job and erasing the entry happen under one lock, so no job can be left in an
    // entry that has lost its thread.
    std::lock_guard lock(mutex_);
    const auto it = judging_.find(post_id);
    next = std::move(it->second.waiting);
    // A moved-from optional still holds a value; without the reset the emptied job would be taken
    // again on the next round.
    it->second.waiting.reset();
    if (next) {
      it->second.running = next->revision;
    } else {
      judging_.erase(it);
    }
  }
}

void GatedPostChecks::judge_and_record(const generate::gates::JudgeJob& job) {
  // No connection is open while the models are asked.
  const auto judged = generate::gates::judge(tools_, job);
  auto db = db::connection();
  generate::gates::GateReport report;
  // On false, nothing further is logged or emitted.
  if (!generate::gates::record_judged(db, job, judged, report)) return;
  if (const auto failure = generate::gates::failure_of(judged)) {
    // Recorded undecided all the same; the post stream still hears of it below.
    try {
      std::rethrow_exception(failure);
    } catch (const EngineError& e) {
      post_checks_log.warning("저장 뒤 게이트 재검사 실패",
                              {{"postId", job.post_id}, {"code", e.code}});
    } catch (const std::exception& e) {
      post_checks_log.exception("저장 뒤 게이트 재검사 실패", e,
                                {{"postId", job.post_id}, {"type", exception_type_name(e)}});
    }
  }
  // The event carries the post's current status, so without one no event is sent.
  const auto status = db::repo::posts::get_status(db, job.post_id);
  if (!status) return;
  std::vector<db::GateId> failed;
  for (const auto& r : report.results) {
    if (!r.passed) failed.push_back(r.gate);
  }
  const std::string message =
      failed.empty() ? std::string("맞춤법과 근거 확인을 마쳤습니다.")
                     : "확인이 필요한 항목이 있습니다: " + contract::gate_labels(failed) + ".";
  generate::post_progress::emit(db, job.post_id, *status, "품질 확인", "gates_checked", message,
                                failed.empty() ? db::EventLevel::info : db::EventLevel::warn);
}

}  // namespace vl::api
