#pragma once
// Wire models of posts: the new-post request, the review screen's edit, the list and a post's
// detail, the progress frames of the post stream, approval and sponsorship.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/gates.hpp"
#include "contracts/model.hpp"
#include "contracts/sponsor.hpp"
#include "contracts/usage.hpp"
#include "db/values.hpp"

namespace vl::contract {

struct PostTypeItem {
  std::string id;
  std::string name;
  std::string description;
  VL_CONTRACT(PostTypeItem);
};

struct CreatePostRequest {
  std::string topic;
  std::optional<std::vector<std::string>> keywords;
  std::optional<std::string> profile_id;
  db::PostType post_type = db::PostType::info;
  std::optional<std::vector<std::string>> document_ids;
  VL_CONTRACT(CreatePostRequest);
};

// A null field is left as it is.
struct UpdatePostRequest {
  std::optional<std::string> title;
  std::optional<std::string> markdown;
  std::optional<std::vector<std::string>> tags;
  VL_CONTRACT(UpdatePostRequest);
};

struct Citation {
  std::string section_id;
  std::string chunk_id;
  std::string document_id;
  std::string document_title;
  std::string quote;
  VL_CONTRACT(Citation);
};

struct PostSummary {
  std::string post_id;
  std::string title;
  std::string topic;
  db::PostType post_type = db::PostType::info;
  db::PostStatus status = db::PostStatus::queued;
  std::string created_at;
  std::string updated_at;
  double cost_usd = 0.0;  // billed
  std::optional<std::string> published_url;
  VL_CONTRACT(PostSummary);
};

struct PostDetail : PostSummary {
  std::string markdown;
  std::vector<std::string> tags;
  std::vector<Citation> citations;  // stored order
  std::vector<GateResult> gates;    // ascending gate id
  std::vector<TokenUsage> usage;    // per model
  std::optional<std::string> error;
  VL_CONTRACT(PostDetail);
};

struct PostListQuery {
  std::optional<db::PostStatus> status;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  VL_CONTRACT(PostListQuery);
};

// One frame of the post stream; `delta` only on the live text frames, which are never stored.
struct PostProgressEvent {
  std::string post_id;
  db::PostStatus status = db::PostStatus::queued;
  std::string stage;
  std::optional<std::string> message;
  std::optional<std::string> delta;
  VL_CONTRACT(PostProgressEvent);
};

struct ApprovePostResponse {
  std::string post_id;
  db::PostStatus status = db::PostStatus::approved;
  VL_CONTRACT(ApprovePostResponse);
};

// The answer of the sponsorship read and the request that changes it; null means none.
struct PostSponsor {
  std::optional<SponsorInfo> sponsor;
  VL_CONTRACT(PostSponsor);
};

}  // namespace vl::contract
