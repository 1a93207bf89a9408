#pragma once
// Intake: the door every post goes through. The owner's photos (paths on the PC, never contents)
// are checked, copied into the photo store under a new folder's id, and the folder is recorded
// ready. Intake never starts the pipeline; its caller does.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/folders.hpp"
#include "db/repo/folder_photos.hpp"
#include "db/values.hpp"

namespace vl::db {
class Db;
}

namespace vl::folders {

class PhotoStore;

inline constexpr std::int64_t kMaxPictureBytes = 20LL * 1024 * 1024;
inline constexpr std::int64_t kMaxVideoBytes = 1024LL * 1024 * 1024;
inline constexpr int kMaxVideos = 10;
// The digest reads this much of a file: enough to tell photos apart without reading videos whole.
inline constexpr std::size_t kDigestPrefixBytes = 262144;

struct Intake {
  std::string folder_id;
  std::int64_t photo_count = 0;
  std::int64_t unsupported_count = 0;
};

struct Rejection {
  std::string name;  // the file name as given
  std::string reason;
};

struct Received {
  std::vector<db::repo::ScannedPhoto> photos;
  std::vector<std::string> unsupported;  // names of pictures in formats this PC cannot open
  std::vector<Rejection> rejected;
  std::string fingerprint;
};

// Records a new folder from the owner's photo paths and returns what it holds. Nothing is copied
// before every photo has been read and the duplicate question settled, and a refused intake
// leaves nothing behind in the store. Throws EngineError folders.keyword_required,
// photos_required, place_unverified, no_usable_photo, duplicate_photos (detail: the other
// folder's id; `force` skips the question) or store_moving.
Intake create(db::Db& db, const PhotoStore& store, const contract::CreateFolderRequest& request);

// A post about a place is never started without a place the owner picked:
// folders.place_unverified when the source is a place and the place id is blank.
void require_verified(std::optional<db::FolderSource> source, std::string_view place_id);

// Copies the photos at `sources` into `target` (created when missing), in order, one failure never
// stopping the others. A photo given twice (the same contents) is kept once. Only absolute paths
// of plain files are read, never through a link; a picture must begin as one of the accepted
// picture formats does, a video as one of the video containers; the size limits hold for the
// bytes actually copied.
Received receive(const std::vector<std::filesystem::path>& sources,
                 const std::filesystem::path& target);

// The stored form of a file name: the characters that would break a post's image line become "-".
std::string safe_name(std::string_view name);
// SHA-256 of the first 256 KiB and the size as decimal digits, lower-case hex. Throws
// std::filesystem::filesystem_error when the file cannot be read or is no plain file (a link is
// not followed).
std::string photo_digest(const std::filesystem::path& file);
// The folder's identity from its photos' digests, whatever order they were picked in; "" for none.
std::string fingerprint_of(std::vector<std::string> digests);

// The keyword as typed into search fields: white space folded to single blanks.
std::string search_query(std::string_view keyword);
// The keyword's words: a whole phrase never occurs verbatim in natural text.
std::vector<std::string> keyword_terms(std::string_view keyword);
// Whether a file name or path (either separator) names a video.
bool is_video(std::string_view name);

}  // namespace vl::folders
