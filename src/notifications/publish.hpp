#pragma once
// Notifications about publish jobs. One row per job, whatever happens to it: a retried job's
// failure becomes its success. None of these throws: a notification that cannot be written is
// logged and the job's own result stands.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::notifications::publish {

inline constexpr std::size_t kTitleChars = 40;

// What the notifications read of a finished publish job.
struct PublishJobFacts {
  std::string job_id;
  std::string post_id;
  db::PublishMode mode = db::PublishMode::publish;
  db::PostVisibility visibility = db::PostVisibility::private_;  // as requested
  std::optional<std::string> publish_at;                         // null: at once
  std::optional<std::string> error_message;                      // the job's error, if any
};

void done(db::Db& db, const PublishJobFacts& job);
void failed(db::Db& db, const PublishJobFacts& job);
// The engine stopped after the confirm button may have been pressed.
void uncertain(db::Db& db, const PublishJobFacts& job);
// Empty unless the post went where nobody else sees it while a banned-expression gate still
// fails; then what the owner must fix before making it public. Throws on a database error.
std::string public_reminder(db::Db& db, const PublishJobFacts& job);

// The post's title, or its topic when the title is empty, trimmed and cut to 40 characters with
// "…" as the last; empty for a missing post. Throws on a database error.
std::string post_excerpt(db::Db& db, std::string_view post_id);
std::string_view visibility_label(db::PostVisibility visibility);

}  // namespace vl::notifications::publish
