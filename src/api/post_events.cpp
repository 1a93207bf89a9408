#include "contracts/posts.hpp"

#include "api/app.hpp"
#include "api/event_stream.hpp"
#include "core/errors.hpp"
#include "db/repo/events.hpp"
#include "db/repo/posts.hpp"
#include "generate/post_progress.hpp"

namespace vl::api {

namespace {

constexpr std::chrono::milliseconds kPostPollInterval{300};
constexpr std::chrono::seconds kPostStreamLifetime{900};

}  // namespace

// One post's progress, with the live text of its writing between the stored events. Deltas go
// out without an id: they are never replayed, and a client that missed them reads the post again.
void mount_post_events(Router& r, generate::post_progress::DeltaBuffer& deltas) {
  r.get("/posts/{postId}/events", [&deltas](Request& req) {
     const std::string& post_id = req.param("postId");
     if (!db::repo::posts::get_status(req.db(), post_id)) {
       throw EngineError("posts.not_found", "글을 찾을 수 없습니다.", 404);
     }
     // What was written before the client came is past: it reads the saved body instead.
     deltas.drain(post_id);
     StreamSpec spec;
     spec.entity_type = db::EventEntity::post;
     spec.entity_id = post_id;
     spec.poll_interval = kPostPollInterval;
     spec.lifetime = kPostStreamLifetime;
     spec.convert = [](const db::repo::EventRecord& record) -> std::optional<std::string> {
       const auto event = generate::post_progress::to_progress_event(record);
       if (!event) return std::nullopt;
       return contract::write_body(*event);
     };
     spec.before_poll = [&deltas, post_id](SseWriter& out) {
       std::string text = deltas.drain(post_id);
       if (text.empty()) return;
       contract::PostProgressEvent frame;
       frame.post_id = post_id;
       frame.status = db::PostStatus::writing;
       frame.stage = "본문 집필";
       frame.delta = std::move(text);
       out.event(contract::write_body(frame), "delta");
     };
     return make_event_stream(req, std::move(spec));
   }).summary = "글 진행 상황 스트림";
}

}  // namespace vl::api
