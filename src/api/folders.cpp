#include "contracts/folders.hpp"

#include <algorithm>
#include <chrono>

#include "api/app.hpp"
#include "api/publish_time.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/time.hpp"
#include "db/repo/folder_photos.hpp"
#include "db/repo/folders.hpp"
#include "folders/intake.hpp"
#include "folders/pipeline.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::api {

namespace {

// A new post names its photos by path, and ~1000 long Windows paths outgrow the default cap.
constexpr std::size_t kCreateMaxBody = 1024 * 1024;

EngineError folder_not_found() {
  return EngineError("folders.not_found", "글을 찾을 수 없습니다.", 404);
}

contract::FolderDetail detail_of(db::Db& db, std::string_view folder_id) {
  auto detail = db::repo::folders::get_detail(db, folder_id);
  if (!detail) throw folder_not_found();
  return std::move(*detail);
}

constexpr std::size_t kMinPlaceIdDigits = 4;
constexpr std::size_t kMaxPlaceIdDigits = 20;

// A NUL cuts a path short where the file is opened, and other control characters make a name
// that is not what it shows: such a path could pass every check on its text and open another file.
bool path_has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode(s, i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
    i += d.len;
  }
  return false;
}

// Refuses the whole request, naming each item that holds one ("photos.3").
void refuse_control_in(std::string_view field, const std::vector<std::string>& items) {
  std::vector<std::string> bad;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (path_has_control(items[i])) bad.push_back(std::string(field) + "." + std::to_string(i));
  }
  if (!bad.empty()) throw contract::ValidationError(std::move(bad));
}

// Empty is no place (whether one is needed is intake's question); otherwise a Naver Place id.
bool is_naver_place_id(std::string_view text) {
  const std::string_view id = text::trim(text);
  return id.empty() ||
         (id.size() >= kMinPlaceIdDigits && id.size() <= kMaxPlaceIdDigits &&
          std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// What the field list alone cannot say about a new-post request. Paths are looked at first:
// nothing is read before they are known to be plain text.
void settle_create_request(contract::CreateFolderRequest& in) {
  refuse_control_in("photos", in.photos);
  if (!is_naver_place_id(in.place_id)) throw contract::ValidationError({"placeId"});
  if (in.publish_at) in.publish_at = stored_publish_at(*in.publish_at);
  if (in.sponsor) contract::check_sponsor(*in.sponsor);
}

}  // namespace

// The folder routes. The stream comes first: "events" would otherwise be read as a folder id.
void mount_folders(Router& r, const Services& s) {
  mount_folder_events(r);
  mount_folder_commands(r, s);

  auto& create = r.post(
      "/folders",
      [&photos = s.photos, &pipeline = s.pipeline](Request& req, contract::CreateFolderRequest in) {
        settle_create_request(in);
        const folders::Intake intake = folders::create(req.db(), photos, in);
        // A new folder has no run yet, so the claim is always there.
        if (auto claim = pipeline.runs().claim(intake.folder_id)) {
          req.after_response(pipeline.run_in_background(std::move(*claim)));
        }
        return detail_of(req.db(), intake.folder_id);
      },
      201);
  create.max_body = kCreateMaxBody;
  create.summary = "새 글 만들기";

  r.get("/folders", [](Request& req) {
     const auto q = req.query_as<contract::FolderListQuery>();
     return db::repo::folders::list_page(req.db(), q.status, q.limit, q.offset);
   }).summary = "글 목록";

  r.get("/folders/{folderId}", [](Request& req) {
     return detail_of(req.db(), req.param("folderId"));
   }).summary = "글 자세히";

  r.put("/folders/{folderId}/photos", [](Request& req, contract::ReorderPhotosRequest in) {
     refuse_control_in("fileNames", in.file_names);
     const std::string& id = req.param("folderId");
     if (!db::repo::folders::get_row(req.db(), id)) throw folder_not_found();
     db::repo::folder_photos::reorder(req.db(), id, in.file_names);
     return detail_of(req.db(), id);
   }).summary = "사진 순서 바꾸기";
}

}  // namespace vl::api
