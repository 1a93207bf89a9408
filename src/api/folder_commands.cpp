// The owner's commands on a folder: make the post, publish a stopped post, hide, rewrite. Each
// moves the folder's status with one conditional statement and answers 409 when that statement
// changed nothing, so two quick clicks never start two runs.
#include "contracts/folder_commands.hpp"
#include "api/app.hpp"
#include "api/publish_time.hpp"
#include "app_usage/usage_counts.hpp"
#include "core/errors.hpp"
#include "core/time.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "folders/pipeline.hpp"
#include "folders/progress.hpp"
#include "folders/release.hpp"

namespace vl::api {

namespace {

using contract::FolderActionResponse;
using db::FolderStatus;
namespace folder_rows = db::repo::folders;

constexpr const char* kFinished = "이미 끝난 글감입니다. 다시 쓰려면 [다시 쓰기] 를 눌러주세요.";

// Returns a copy of the row, a snapshot that another command may outdate. The handlers use it for
// early refusals and leave the final decision to the conditional statement.
db::repo::FolderRow folder_or_404(db::Db& db, const std::string& id) {
  auto row = folder_rows::get_row(db, id);
  if (!row) throw EngineError("folders.not_found", "글을 찾을 수 없습니다.", 404);
  return *row;
}

// Only picks the wording for the status; each branch throws the same code with 409.
[[noreturn]] void not_startable(FolderStatus status) {
  switch (status) {
    case FolderStatus::published:
      throw EngineError("folders.not_startable", kFinished, 409);
    case FolderStatus::working:
      throw EngineError("folders.not_startable", "이미 글을 만드는 중입니다.", 409);
    case FolderStatus::ready:
      throw EngineError("folders.not_startable", "이미 시작했습니다. 잠시만 기다려주세요.", 409);
    default:
      throw EngineError("folders.not_startable", "지금 시작할 수 없는 상태입니다.", 409);
  }
}

[[noreturn]] void not_publishable(FolderStatus status) {
  switch (status) {
    case FolderStatus::published:
      throw EngineError("folders.not_publishable", kFinished, 409);
    case FolderStatus::working:
      throw EngineError("folders.not_publishable", "아직 글을 만드는 중입니다.", 409);
    default:
      throw EngineError("folders.not_publishable", "지금 발행할 수 없는 상태입니다.", 409);
  }
}

[[noreturn]] void busy() {
  throw EngineError("folders.busy", "지금 글을 만드는 중입니다. 끝난 뒤에 치워주세요.", 409);
}

// Ready counts as work too: the folder has been started even if its run has not yet begun.
bool in_work(FolderStatus s) {
  return s == FolderStatus::working || s == FolderStatus::ready;
}

// The folder's status as it is now, for a refusal that raced with another command.
FolderStatus status_now(db::Db& db, const std::string& id) {
  // Reads the row again, because the handler's earlier snapshot may predate the command that won
  // the race.
  return folder_or_404(db, id).status;
}

}  // namespace

void mount_folder_commands(Router& r, const Services& services) {
  folders::Pipeline& pipeline = services.pipeline;

  r.post("/folders/{folderId}/start", [&pipeline](Request& req) {
     const std::string id = req.param("folderId");
     auto& db = req.db();
     const auto row = folder_or_404(db, id);
     // A folder left ready by a run that died with the engine may start again; one whose run is
     // still scheduled or running may not.
     auto claim = pipeline.runs().claim(id);
     // The claim is taken before the row changes, so a refusal here leaves the stored status
     // untouched.
     if (!claim) not_startable(row.status);
     if (!folder_rows::claim_start(db, id)) not_startable(status_now(db, id));
     // Emitted only once claim_start has changed the row, so a refused click leaves no start event
     // in the log.
     folders::emit(db, id, FolderStatus::ready, "folder_started", "사용자가 시작을 눌렀습니다.");
     app_usage::bump_quietly(db, "compose");
     // The claim moves into the background work, which runs after the response; the handler must
     // not use it afterwards.
     req.after_response(pipeline.run_in_background(std::move(*claim)));
     return FolderActionResponse{id, FolderStatus::ready};
   }).summary = "글 만들기";

  r.post("/folders/{folderId}/publish", [&pipeline](Request& req,
                                                    contract::PublishFolderRequest body) {
     const std::string id = req.param("folderId");
     auto& db = req.db();
     const auto row = folder_or_404(db, id);
     // Only a folder stopped in review or failed can be published this way. A ready one gets the
     // general refusal, since not_publishable has no case for it.
     if (row.status != FolderStatus::review && row.status != FolderStatus::failed) {
       not_publishable(row.status);
     }
     if (!row.post_id) {
       throw EngineError("folders.no_post",
                         "아직 글이 만들어지지 않았습니다. [글 만들기] 를 먼저 눌러주세요.", 409);
     }
     // Converted before the order is built, so the order and the row claim_publish writes hold the
     // same stored form.
     if (body.publish_at) body.publish_at = stored_publish_at(*body.publish_at);
     folders::PublishOrder order{body.mode, body.visibility, body.publish_at,
                                 db::repo::evidence::release_flags(db, *row.post_id)};
     // Refused here, so the owner hears it now rather than from a background task.
     folders::refuse_public_when_flagged(order.mode, order.visibility, order.flagged);
     auto claim = pipeline.runs().claim(id);
     // The row read above says review or failed, which would give the general message. Passing
     // working tells the owner that a run still holds the folder.
     if (!claim) not_publishable(FolderStatus::working);
     // The mode, visibility and time go in with the status change, so a lost race stores none of
     // them.
     if (!folder_rows::claim_publish(db, id, order.mode, order.visibility, order.publish_at)) {
       not_publishable(status_now(db, id));
     }
     // The order is moved here, so its fields have to be read before this line, as claim_publish
     // does.
     req.after_response(pipeline.publish_in_background(std::move(*claim), std::move(order)));
     return FolderActionResponse{id, FolderStatus::working};
   }).summary = "멈춘 글 발행";

  r.del("/folders/{folderId}", [](Request& req) {
     const std::string id = req.param("folderId");
     auto& db = req.db();
     const auto row = folder_or_404(db, id);
     if (in_work(row.status)) busy();
     // A false result is refused only if the folder has since gone into work. Otherwise, with
     // nothing changed, the request still succeeds and logs no event.
     if (folder_rows::hide(db, id)) {
       folders::emit(db, id, row.status, "folder_hidden",
                     "목록에서 치웠습니다. 같은 사진으로 다시 쓰면 여전히 물어봅니다.");
     } else if (const auto now = status_now(db, id); in_work(now)) {
       busy();
     }
     // Read again after the attempt, so the answer carries the stored status and not the earlier
     // snapshot.
     return FolderActionResponse{id, status_now(db, id)};
   }).summary = "글 치우기";

  r.post("/folders/{folderId}/rewrite", [&pipeline](Request& req) {
     const std::string id = req.param("folderId");
     auto& db = req.db();
     const auto row = folder_or_404(db, id);
     // Checked before the claim for a quick refusal; the claim and begin_rewrite below still catch
     // a command that arrives in between.
     if (in_work(row.status)) busy();
     auto claim = pipeline.runs().claim(id);
     if (!claim) busy();
     // A false result has two readings, told apart by a fresh read: another command put the folder
     // into work, or else its original photos were cleared. The busy test comes first, so a lost
     // race is not reported as missing photos.
     if (!folder_rows::begin_rewrite(db, id)) {
       const auto now = folder_or_404(db, id);
       if (in_work(now.status)) busy();
       throw EngineError("folders.photos_cleared",
                         "원본 사진을 정리한 글이라 다시 쓸 수 없습니다. 같은 사진으로 쓰시려면 "
                         "[새 글] 에서 사진을 다시 넣어 주세요.",
                         409);
     }
     folders::emit(db, id, FolderStatus::ready, "folder_rewrite",
                   "다시 쓰기 — 사진을 확인하고 새 글을 만듭니다.");
     // Uses the same background run as start, with the claim handed over in the same way.
     req.after_response(pipeline.run_in_background(std::move(*claim)));
     return FolderActionResponse{id, FolderStatus::ready};
   }).summary = "다시 쓰기";
}

}  // namespace vl::api
