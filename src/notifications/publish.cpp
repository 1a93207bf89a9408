/*
 * Turns the outcome of a publish job into a row of the notification list. done, failed and
 * uncertain build a title, a body and a link to the post's review page, then hand them to
 * store::add under a key made from the job id. The texts are built inside write_quietly too, so a
 * database error while reading the post or its gates is logged like a failed insert. No state is
 * kept here between calls.
 */
#include "notifications/publish.hpp"

#include <fmt/format.h>

#include <vector>

#include "contracts/gates.hpp"
#include "core/log.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "notifications/store.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::notifications::publish {

namespace {

constexpr log::Logger publish_notice_log("vellora.notifications.publish");

// The key holds the job id and not the outcome: job j1 gives "publish:j1" for a failure and for
// the success after it, so store::add overwrites the row.
std::string source_key_of(const PublishJobFacts& job) {
  return "publish:" + job.job_id;
}

std::string joined_with_dash(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + " — " + b;
}

std::string done_title(const PublishJobFacts& job) {
  if (job.mode != db::PublishMode::publish) return "임시저장했습니다";
  // An empty publish_at counts as null: the post went up at once.
  const bool scheduled = job.publish_at && !job.publish_at->empty();
  return fmt::format("{} — {}", scheduled ? "예약했습니다" : "글을 올렸습니다",
                     visibility_label(job.visibility));
}

// The job's outcome is already decided; a notification is not worth failing it for.
template <class F>
void write_quietly(F&& write) {
  try {
    write();
  } catch (const std::exception& e) {
    publish_notice_log.warning("발행 알림을 남기지 못했다", {{"error", e.what()}});
  }
}

void add_failure(db::Db& db, const PublishJobFacts& job, db::NotificationLevel level,
                 std::string title) {
  write_quietly([&] {
    store::add(db, {db::NotificationKind::publish_failed, level, std::move(title),
                    joined_with_dash(post_excerpt(db, job.post_id), job.error_message.value_or("")),
                    "/review/" + job.post_id, source_key_of(job)});
  });
}

}  // namespace

std::string_view visibility_label(db::PostVisibility visibility) {
  switch (visibility) {
    case db::PostVisibility::public_:
      return "전체공개";
    case db::PostVisibility::neighbor:
      return "이웃공개";
    case db::PostVisibility::mutual:
      return "서로이웃공개";
    case db::PostVisibility::private_:
      // Leaves the switch for the shared return below, so a value outside the enum also reads as
      // private.
      break;
  }
  return "비공개";
}

std::string post_excerpt(db::Db& db, std::string_view post_id) {
  const auto post = db::repo::posts::get_summary(db, post_id);
  if (!post) return {};
  // `picked` is a view, so `post` must live until the return has copied the text.
  const std::string_view picked =
      text::trim(text::is_blank(post->title) ? post->topic : post->title);
  if (text::cp_len(picked) <= kTitleChars) return std::string(picked);
  // Counted in code points: 40 stay whole, while 41 become the first 39 plus "…".
  return std::string(text::cp_cut(picked, kTitleChars - 1)) + "…";
}

std::string public_reminder(db::Db& db, const PublishJobFacts& job) {
  // Only a real publish that others can see ends here. A draft goes on to the gates whatever
  // visibility was requested.
  if (job.mode == db::PublishMode::publish && job.visibility != db::PostVisibility::private_) {
    return {};
  }
  std::vector<db::GateId> flagged;
  for (const auto& record : db::repo::evidence::list_gates(db, job.post_id)) {
    const auto& r = record.result;
    // Failed gates that do not block, and those that block everything, are left out of the
    // reminder.
    if (r.blocking && !r.blocks_all && !r.passed) flagged.push_back(r.gate);
  }
  if (flagged.empty()) return {};
  return fmt::format("{}에 걸린 표현이 남아 있습니다 — 공개하려면 먼저 고쳐 주세요.",
                     contract::gate_labels(flagged));
}

void done(db::Db& db, const PublishJobFacts& job) {
  write_quietly([&] {
    const std::string reminder = public_reminder(db, job);
    // The reminder's text also sets the level: any reminder turns a success into a warning.
    store::add(db, {db::NotificationKind::publish_done,
                    reminder.empty() ? db::NotificationLevel::ok : db::NotificationLevel::warn,
                    done_title(job), joined_with_dash(post_excerpt(db, job.post_id), reminder),
                    "/review/" + job.post_id, source_key_of(job)});
  });
}

void failed(db::Db& db, const PublishJobFacts& job) {
  add_failure(
      db, job, db::NotificationLevel::error,
      job.mode != db::PublishMode::publish ? "임시저장하지 못했습니다" : "글을 올리지 못했습니다");
}

void uncertain(db::Db& db, const PublishJobFacts& job) {
  add_failure(db, job, db::NotificationLevel::warn, "올라갔는지 확인해 주세요");
}

}  // namespace vl::notifications::publish
