/*
 * Streams the progress of all folders over one connection by setting the entity type and leaving
 * the entity id empty.
 */
#include "contracts/folder_events.hpp"
#include "api/app.hpp"
#include "api/event_stream.hpp"
#include "folders/progress.hpp"

namespace vl::api {

// Progress of every folder at once: the dashboard watches several.
void mount_folder_events(Router& r) {
  r.get("/folders/events", [](Request& req) {
     StreamSpec spec;
     spec.entity_type = db::EventEntity::folder;
     // A record that is no progress event yields nothing: no frame is sent, yet the cursor passes
     // it.
     spec.convert = [](const db::repo::EventRecord& record) -> std::optional<std::string> {
       const auto event = folders::to_progress_event(record);
       if (!event) return std::nullopt;
       return contract::write_body(*event);
     };
     return make_event_stream(req, std::move(spec));
   }).summary = "글감 진행 상황 스트림";
}

}  // namespace vl::api
