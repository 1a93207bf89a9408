#include "contracts/posts.hpp"

#include "api/app.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "db/transaction.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/post_progress.hpp"
#include "generate/post_types.hpp"
#include "llm/gateway.hpp"
#include "llm/models.hpp"
#include "text/space.hpp"

namespace vl::api {

namespace {

constexpr log::Logger posts_log("vellora.posts");

namespace sponsor = generate::form::sponsor;
namespace post_progress = generate::post_progress;
namespace post_rows = db::repo::posts;
using db::PostStatus;

EngineError post_not_found() {
  return EngineError("posts.not_found", "글을 찾을 수 없습니다.", 404);
}

PostStatus status_of(db::Db& db, const std::string& post_id) {
  const auto status = post_rows::get_status(db, post_id);
  if (!status) throw post_not_found();
  return *status;
}

contract::PostDetail post_detail_of(db::Db& db, const std::string& post_id) {
  auto detail = post_rows::get_detail(db, post_id);
  if (!detail) throw post_not_found();
  return std::move(*detail);
}

// The post on the blog would no longer match what the app shows.
void refuse_when_published(PostStatus status) {
  if (status == PostStatus::published || status == PostStatus::publishing) {
    throw EngineError(
        "posts.already_published",
        "이미 발행된 글은 앱에서 고칠 수 없습니다. 네이버 블로그에서 직접 수정해 주세요.", 409);
  }
}

// A job carries the text it was given; an edit under it would go out unchecked, or not at all.
void refuse_while_a_job_runs(db::Db& db, const std::string& post_id) {
  if (post_rows::publishing(db, post_id)) {
    throw EngineError("posts.job_running",
                      "이 글을 네이버에 올리는 중입니다. 올리기가 끝난 뒤에 고쳐 주세요.", 409);
  }
}

EngineError not_reviewable(PostStatus status) {
  return EngineError("posts.not_reviewable",
                     "지금은 올릴 수 없는 상태의 글입니다 (" + std::string(to_text(status)) +
                         "). 글 목록에서 다시 확인해 주세요.",
                     409);
}

// A failed verification gate keeps the post from approval; blocking gates do not, because
// approval does not know the visibility the post will go out with. Nor does a body that no gate
// has judged, or whose model judges are still out: the verdicts of an older one say nothing of it.
void refuse_unverified(db::Db& db, const std::string& post_id) {
  const auto now = db::repo::evidence::standing(db, post_id);
  if (now.judging) {
    throw EngineError("posts.checking",
                      "저장한 본문의 맞춤법과 근거를 확인하는 중입니다. 확인이 끝난 뒤에 승인해 "
                      "주세요.",
                      409);
  }
  if (!now.checked) {
    throw EngineError("posts.unchecked",
                      "지금 본문은 아직 품질 확인을 받지 못했습니다. 글을 한 번 더 저장해 확인을 "
                      "받아 주세요.",
                      409);
  }
  std::optional<std::string> first_message;
  std::string gates;
  for (const auto& record : now.failed) {
    const auto& gate = record.result;
    if (!gate.blocks_all) continue;
    if (!first_message) first_message = gate.message;
    if (!gates.empty()) gates += ",";
    gates += to_text(gate.gate);
  }
  if (first_message) throw EngineError("posts.blocked_by_gate", *first_message, 409, gates);
}

contract::ApprovePostResponse approve(db::Db& db, const std::string& post_id) {
  const PostStatus status = status_of(db, post_id);
  if (status == PostStatus::approved) return {post_id, PostStatus::approved};
  if (status != PostStatus::needs_review) throw not_reviewable(status);
  const bool moved = db::transaction(db, [&] {
    // Read again under the write lock: a second approval or an edit may have come in between.
    if (status_of(db, post_id) != PostStatus::needs_review) return false;
    refuse_unverified(db, post_id);
    if (!post_rows::set_status(db, post_id, PostStatus::approved)) return false;
    post_progress::emit(db, post_id, PostStatus::approved, "올릴 준비됨", "approved",
                        std::string("확인을 마쳤습니다."));
    return true;
  });
  if (!moved) {
    // Someone else moved it in between; answer as if this request had come second.
    const PostStatus now = status_of(db, post_id);
    if (now != PostStatus::approved) throw not_reviewable(now);
  }
  return {post_id, PostStatus::approved};
}

contract::PostDetail edit(Request& req, PostChecks& checks, const std::string& post_id,
                          contract::UpdatePostRequest in) {
  db::Db& db = req.db();
  refuse_when_published(status_of(db, post_id));
  refuse_while_a_job_runs(db, post_id);
  if (in.markdown) {
    // The notice cannot be taken out through the body field; PUT sponsor is the way.
    if (const auto folder = db::repo::folders::find_by_post_id(db, post_id);
        folder && folder->sponsor) {
      in.markdown = sponsor::ensure(*in.markdown, folder->sponsor);
    }
  }
  auto saved = post_rows::update(db, post_id, in);
  if (!saved) throw post_not_found();
  try {
    if (auto judges = checks.run(db, post_id)) req.after_response(std::move(judges));
  } catch (const EngineError& e) {
    // The edit is kept either way; the owner sees the verdicts of before until the next save.
    posts_log.warning("저장 뒤 게이트 재검사 실패", {{"postId", post_id}, {"code", e.code}});
    return std::move(*saved);
  }
  return post_detail_of(db, post_id);
}

contract::PostDetail change_sponsor(Request& req, PostChecks& checks, const std::string& post_id,
                                    const contract::PostSponsor& in) {
  db::Db& db = req.db();
  refuse_when_published(status_of(db, post_id));
  refuse_while_a_job_runs(db, post_id);
  if (in.sponsor) contract::check_sponsor(*in.sponsor);
  const auto folder = db::repo::folders::find_by_post_id(db, post_id);
  if (!folder) {
    throw EngineError("posts.sponsor_unavailable",
                      "이 글은 협찬 표시를 바꿀 수 없습니다. [새 글] 에서 다시 만들어 주세요.",
                      409);
  }
  // An edit whose judges are still out has a text nobody has judged yet; re-measuring only the
  // two sponsorship gates would let it through unjudged.
  const bool judging = db::repo::evidence::standing(db, post_id).judging;
  db::transaction(db, [&] {
    const auto current = post_detail_of(db, post_id);
    db::repo::folders::set_sponsor(db, folder->id, in.sponsor);
    const std::string markdown = in.sponsor ? sponsor::ensure(current.markdown, in.sponsor)
                                            : sponsor::remove(current.markdown);
    const std::string title = sponsor::title(sponsor::untitle(current.title), in.sponsor);
    const auto tags = sponsor::tags(sponsor::untag(current.tags), in.sponsor);
    post_rows::set_content(db, post_id, title, markdown, tags, db::VersionAuthor::human,
                           std::string(post_rows::kHumanEditReason));
    // Without sponsorship there is no notice left to check.
    if (!in.sponsor) db::repo::evidence::forget_gate(db, post_id, db::GateId::disclosure);
  });
  if (!judging) {
    checks.recheck_sponsor(db, post_id);
    return post_detail_of(db, post_id);
  }
  try {
    if (auto judges = checks.run(db, post_id)) req.after_response(std::move(judges));
  } catch (const EngineError& e) {
    posts_log.warning("저장 뒤 게이트 재검사 실패", {{"postId", post_id}, {"code", e.code}});
  }
  return post_detail_of(db, post_id);
}

}  // namespace

void mount_posts(Router& r, const Services& s) {
  // The screen takes the list from here because the ids are bound to the stored posts'.
  r.get("/posts/types", [](Request&) {
     contract::Page<contract::PostTypeItem> page;
     for (const auto& t : generate::post_types::available()) {
       page.items.push_back({std::string(t.id), std::string(t.label), std::string(t.description)});
     }
     page.total = static_cast<std::int64_t>(page.items.size());
     return page;
   }).summary = "글 종류";
  mount_post_events(r, s.deltas);

  r.post("/posts", [&gateway = s.gateway, generate_post = s.generate_post](
                       Request& req, contract::CreatePostRequest in) {
     if (text::trim(in.topic).empty()) throw contract::ValidationError({"topic"});
     // Refused now rather than queueing a post that could only fail.
     llm::models::require_key(req.db(), "writing", gateway.keys());
     const auto summary = db::transaction(req.db(), [&] {
       auto created = post_rows::create(req.db(), in);
       post_progress::emit(req.db(), created.post_id, PostStatus::queued, "대기", "queued",
                           created.topic);
       return created;
     });
     if (generate_post) {
       req.after_response([generate_post, id = summary.post_id] { generate_post(id); });
     }
     return summary;
   }).summary = "주제로 새 글 쓰기";

  r.get("/posts", [](Request& req) {
     const auto q = req.query_as<contract::PostListQuery>();
     return post_rows::list_page(req.db(), q.status, q.limit, q.offset);
   }).summary = "글 목록";

  r.get("/posts/{postId}", [](Request& req) {
     return post_detail_of(req.db(), req.param("postId"));
   }).summary = "글 자세히";

  r.patch("/posts/{postId}", [&checks = s.checks](Request& req, contract::UpdatePostRequest in) {
     return edit(req, checks, req.param("postId"), std::move(in));
   }).summary = "글 고치기";

  r.get("/posts/{postId}/sponsor", [](Request& req) {
     const std::string& id = req.param("postId");
     status_of(req.db(), id);
     contract::PostSponsor out;
     if (const auto folder = db::repo::folders::find_by_post_id(req.db(), id)) {
       out.sponsor = folder->sponsor;
     }
     return out;
   }).summary = "협찬 표시 보기";

  r.put("/posts/{postId}/sponsor", [&checks = s.checks](Request& req, contract::PostSponsor in) {
     return change_sponsor(req, checks, req.param("postId"), in);
   }).summary = "협찬 표시 바꾸기";

  r.post("/posts/{postId}/approve", [](Request& req) {
     return approve(req.db(), req.param("postId"));
   }).summary = "글 승인";
}

}  // namespace vl::api
