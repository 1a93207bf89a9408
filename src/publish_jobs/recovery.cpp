/*
 * Closes the publish jobs whose status is neither succeeded nor failed, oldest first. For each job
 * it gathers what is on record about the submit, lets publish::maybe_submitted judge it, and uses
 * that one answer to pick the step updates, the error code and message, and the kind of
 * notification. The database writes for a job share one transaction, and its notification follows
 * the commit. The returned map hands the answers on by post.
 */
#include "publish_jobs/recovery.hpp"

#include <optional>
#include <vector>

#include "core/log.hpp"
#include "core/time.hpp"
#include "db/transaction.hpp"
#include "db/values.hpp"
#include "notifications/publish.hpp"
#include "publish/publish_rules.hpp"

namespace vl::publish_jobs {
namespace {

constexpr log::Logger recovery_log("vellora.publish.jobs");

struct Unfinished {
  std::string id;
  std::string post_id;
  std::string mode;
  std::string visibility;
  std::optional<std::string> publish_at;
  std::optional<std::string> published_url;
  std::optional<std::string> error_code;
};

// Keeps a NULL column apart from an empty text.
std::optional<std::string> text_or_null(const db::Row& row, std::string_view column) {
  if (row.is_null(column)) return std::nullopt;
  return row.get<std::string>(column);
}

}  // namespace

// Nothing here tests whether a job is still being worked on: a live one would be closed too, so
// call it before new jobs can start.
std::map<std::string, bool> recover_interrupted(db::Db& db) {
  // The rows are copied out first, so the updates below do not change the table under the query
  // that selects them.
  std::vector<Unfinished> jobs;
  for (const auto& row : db.query(
           "SELECT id, post_id, mode, requested_visibility, publish_at, published_url, error_code "
           "FROM publish_jobs WHERE status NOT IN ('succeeded', 'failed') ORDER BY created_at, "
           "id")) {
    jobs.push_back({row.get<std::string>("id"), row.get<std::string>("post_id"),
                    row.get<std::string>("mode"), row.get<std::string>("requested_visibility"),
                    text_or_null(row, "publish_at"), text_or_null(row, "published_url"),
                    text_or_null(row, "error_code")});
  }
  std::map<std::string, bool> out;
  int uncertain = 0;
  for (const auto& job : jobs) {
    // The submitting status stays unset when the job has no such step.
    publish::SubmitTrace trace{job.published_url, job.error_code, std::nullopt};
    if (auto s = db.query_one("SELECT status FROM publish_steps WHERE job_id = ? AND name = ?",
                              {job.id, "submitting"})) {
      trace.submitting_status = s->get<std::string>("status");
    }
    const bool maybe = publish::maybe_submitted(trace);
    // When it stopped: its last step, not now (the pacing reads this as the last editor write).
    const auto last = db.query_one(
        "SELECT MAX(at) AS at FROM publish_steps WHERE job_id = ? AND at IS NOT NULL", {job.id});
    // MAX over no rows still yields one row, holding NULL, so a job without timed steps falls back
    // to now. With steps at 10:00 and 10:02 and a start at 11:30, the steps are stamped 10:02 and
    // the job's finished_at 11:30.
    const std::string stop =
        last && !last->is_null("at") ? last->get<std::string>("at") : utc_now();
    const std::string code(maybe ? publish::kInterruptedAfterSubmit : publish::kInterrupted);
    const std::string message(maybe ? publish::kAfterSubmitMessage : publish::kInterruptedMessage);
    {
      // One transaction per job: if a later job throws, those already committed stay closed and
      // the rest are found again at the next start.
      db::Transaction tx(db);
      // A job that may be out is recorded as stopped while verifying, with its submit done,
      // whichever step was running.
      if (maybe) {
        db.exec("UPDATE publish_steps SET status = 'ok', at = ? WHERE job_id = ? AND name = ?",
                {stop, job.id, "submitting"});
        db.exec("UPDATE publish_steps SET status = 'failed', at = ? WHERE job_id = ? AND name = ?",
                {stop, job.id, "verifying"});
      } else {
        db.exec(
            "UPDATE publish_steps SET status = 'failed', at = ? WHERE job_id = ? AND "
            "status = 'running'",
            {stop, job.id});
      }
      db.exec(
          "UPDATE publish_jobs SET status = 'failed', finished_at = ?, error_code = ?, "
          "error_message = ?, error_detail = NULL WHERE id = ?",
          {utc_now(), code, message, job.id});
      tx.commit();
    }
    // operator[] starts a new post at false, and the "or" keeps an earlier true when a later job
    // of the same post is false.
    out[job.post_id] = out[job.post_id] || maybe;
    uncertain += maybe ? 1 : 0;
    notifications::publish::PublishJobFacts facts;
    facts.job_id = job.id;
    facts.post_id = job.post_id;
    // A text that matches no known value must not stop the recovery, so it falls back to publish,
    // and the visibility below to private.
    facts.mode = from_text<db::PublishMode>(job.mode).value_or(db::PublishMode::publish);
    facts.visibility =
        from_text<db::PostVisibility>(job.visibility).value_or(db::PostVisibility::private_);
    facts.publish_at = job.publish_at;
    facts.error_message = message;
    if (maybe) {
      notifications::publish::uncertain(db, facts);
    } else {
      notifications::publish::failed(db, facts);
    }
  }
  if (!jobs.empty()) {
    // These count jobs, while the map counts posts: two interrupted jobs of one post log 2 but
    // return one entry.
    recovery_log.warning(
        "앱이 닫히며 멈춘 발행 잡을 닫았다",
        {{"count", static_cast<std::int64_t>(jobs.size())}, {"uncertain", uncertain}});
  }
  return out;
}

}  // namespace vl::publish_jobs
