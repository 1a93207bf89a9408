#pragma once
// The post store: a post's row, its saved versions and the readings of it the routes and the
// generation need. Every finished body is kept as a version with who made it, so that the
// owner's edits can later be told apart from what the AI wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "contracts/posts.hpp"
#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::db::repo {

// What generation reads back of the request that created the post.
struct PostInputs {
  std::string post_id;
  std::string topic;
  std::vector<std::string> keywords;
  std::vector<std::string> document_ids;
  std::optional<std::string> profile_id;
  PostType post_type = PostType::info;
};

struct PostBody {
  std::string id;
  std::string title;
  std::string markdown;
};

struct PostVersionRecord {
  std::string id;
  std::string post_id;
  std::int64_t revision = 0;
  std::string title;
  std::string markdown;
  std::vector<std::string> tags;
  VersionAuthor author = VersionAuthor::ai;
  std::optional<std::string> reason;
  std::string created_at;
};

// The measure a post was judged by; an absent member means the gates' default.
struct GateConfig {
  std::optional<std::int64_t> target_length;
  std::optional<std::int64_t> photo_count;
  friend bool operator==(const GateConfig&, const GateConfig&) = default;
};

namespace posts {

inline constexpr std::string_view kHumanEditReason = "검토 화면 편집";

// Whether a post in `from` may be moved to `to`. Publishing is in the value list but nothing
// moves a post there.
bool may_move(PostStatus from, PostStatus to);

// A queued post with the request's inputs, stamped now.
contract::PostSummary create(Db& db, const contract::CreatePostRequest& request);

std::optional<contract::PostSummary> get_summary(Db& db, std::string_view id);
std::optional<contract::PostDetail> get_detail(Db& db, std::string_view id);
std::optional<PostInputs> get_inputs(Db& db, std::string_view id);
std::optional<PostStatus> get_status(Db& db, std::string_view id);
// A publish job of the post has neither succeeded nor failed yet.
bool publishing(Db& db, std::string_view id);
// The title and body alone, for readers that need nothing else of the post.
std::optional<PostBody> get_body(Db& db, std::string_view id);

// Posts whose folder is not hidden (a post without a folder always), of one status when given,
// newest first; `total` counts the same filter.
contract::Page<contract::PostSummary> list_page(Db& db,
                                                std::optional<PostStatus> status = std::nullopt,
                                                std::int64_t limit = 50, std::int64_t offset = 0);

// Moves the post and sets its error (cleared when none is given), in one statement that only
// matches while the move is allowed from the status the post has then; staying in the same status
// refreshes the error. Whether the post moved.
bool set_status(Db& db, std::string_view id, PostStatus status,
                const std::optional<std::string>& error = std::nullopt);

void set_outline(Db& db, std::string_view id, const nlohmann::ordered_json& outline);
// An empty object for an unknown post or an outline that is not an object.
nlohmann::ordered_json get_outline(Db& db, std::string_view id);

void set_gate_config(Db& db, std::string_view id, const GateConfig& config);
// Defaults for an unknown post; members that are not whole numbers of 0 or more are dropped.
GateConfig get_gate_config(Db& db, std::string_view id);

// The other posts whose body is not blank, newest first, at most `limit`.
std::vector<PostBody> iter_bodies(Db& db, std::string_view exclude_id, std::int64_t limit = 300);

// The body alone, without a version: drafting saves many intermediate bodies.
void set_markdown(Db& db, std::string_view id, std::string_view markdown);
// Title, body and tags, and a version with the same content; the new revision.
std::int64_t set_content(Db& db, std::string_view id, std::string_view title,
                         std::string_view markdown, const std::vector<std::string>& tags,
                         VersionAuthor author = VersionAuthor::ai,
                         const std::optional<std::string>& reason = std::nullopt);
// The owner's edit from the review screen: fields left null keep their values; stored as a human
// version. None for an unknown post.
std::optional<contract::PostDetail> update(Db& db, std::string_view id,
                                           const contract::UpdatePostRequest& request);
// Published whatever the status was: the post is on the blog, with or without its address.
void mark_published(Db& db, std::string_view id, const std::optional<std::string>& published_url);

// The next revision of the post (1 for the first), numbered inside the write transaction so that
// concurrent saves never share one.
std::int64_t add_version(Db& db, std::string_view id, std::string_view title,
                         std::string_view markdown, const std::vector<std::string>& tags,
                         VersionAuthor author, const std::optional<std::string>& reason);
std::vector<PostVersionRecord> list_versions(Db& db, std::string_view id);

}  // namespace posts
}  // namespace vl::db::repo
