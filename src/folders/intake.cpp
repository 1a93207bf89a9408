/*
 * Takes the owner's photo and video paths into a folder of the store and records that folder in
 * the database. plan_photos only reads: it checks every path, drops repeats and picks stored
 * names. copy_planned then reopens each planned file, checks it again and copies it. Both stages
 * put their refusals into the same Plan, which ends as one Received. create runs these stages
 * around two duplicate checks, one before copying and one inside the write transaction, and
 * removes the folder's directory if anything fails after copying has begun; receive runs the two
 * stages alone.
 */
#include "folders/intake.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/ascii.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/repo/folders.hpp"
#include "db/transaction.hpp"
#include "folders/photo_store.hpp"
#include "folders/progress.hpp"
#include "platform/source_file.hpp"
#include "platform/system.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::folders {

namespace fs = std::filesystem;

namespace {

constexpr log::Logger intake_log("vellora.folders");

// Lower case and without the dot, because kind_of compares the lowered text after the last dot.
constexpr std::array<std::string_view, 5> kPictures = {"gif", "jpg", "png", "jpeg", "webp"};
constexpr std::array<std::string_view, 6> kVideos = {"avi", "mkv", "mov", "mp4", "wmv", "webm"};
// Pictures the owner's phone makes but this PC cannot open; counted apart, with advice.
constexpr std::array<std::string_view, 6> kUnsupported = {"bmp",  "tif",  "avif",
                                                          "heic", "heif", "tiff"};

// Used only to show sizes in refusal texts; the limits themselves are compared in bytes.
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kMaxNameSuffix = 999;

// The reasons below are shown to the owner as they stand, and no_usable_photo joins them into one
// message, so each is a full sentence.
constexpr std::string_view kNotMedia = "사진 · 동영상 파일이 아닙니다.";
constexpr std::string_view kTooManyVideos = "동영상은 한 글에 10개까지입니다.";
constexpr std::string_view kMissing = "파일을 찾지 못했습니다.";
constexpr std::string_view kUnreadable = "파일을 읽지 못했습니다.";
constexpr std::string_view kNotAbsolute = "전체 경로가 아닙니다.";
constexpr std::string_view kLink = "바로 가기(링크)는 받지 않습니다.";
constexpr std::string_view kEmpty = "빈 파일입니다.";

// Enough of a file's start to tell every accepted format by.
constexpr std::size_t kHeadBytes = 16;
// The length is given because the bytes contain zeros: built from the pointer alone, the view
// would end at the first one, after 10 bytes, and match more than it should.
constexpr std::string_view kAsfHeader{
    "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16};

enum class Kind { picture, video, unsupported_picture, other };

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view ext) {
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// The text after the last separator of either kind.
std::string_view base_name_of(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Goes by the name alone and opens nothing. "IMG.JPG" gives "jpg" and is a picture; "a.b/c" is cut
// to "c", has no dot and is `other`. Cutting to the base name first keeps a dot in a directory
// from passing as an extension.
Kind kind_of(std::string_view name) {
  const std::string_view base = base_name_of(name);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return Kind::other;
  const std::string ext = ascii_lower(base.substr(dot + 1));
  if (listed(kPictures, ext)) return Kind::picture;
  if (listed(kVideos, ext)) return Kind::video;
  if (listed(kUnsupported, ext)) return Kind::unsupported_picture;
  return Kind::other;
}

// The size test must come first: substr throws when `at` lies past the end, as it would for a
// 6-byte file checked at offset 8. A head that is too short simply does not match.
bool begins_at(std::string_view head, std::size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// Any picture format under any picture name: a saved WebP often ends in .jpg, and pictures are
// re-encoded before a model sees them. Videos likewise.
bool picture_start(std::string_view head) {
  // RIFF is a container shared by WebP and AVI, so the tag at offset 8 has to decide between them.
  return begins_at(head, 0, "\xFF\xD8\xFF") || begins_at(head, 0, "\x89PNG\r\n\x1A\n") ||
         begins_at(head, 0, "GIF87a") || begins_at(head, 0, "GIF89a") ||
         (begins_at(head, 0, "RIFF") && begins_at(head, 8, "WEBP"));
}

bool video_start(std::string_view head) {
  // MP4 and MOV name their brand first; older QuickTime files open with another top-level atom.
  for (const std::string_view atom : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"}) {
    // Offset 4, because an MP4 or QuickTime atom starts with a four-byte size and its type
    // follows.
    if (begins_at(head, 4, atom)) return true;
  }
  return (begins_at(head, 0, "RIFF") && begins_at(head, 8, "AVI ")) ||
         begins_at(head, 0, "\x1A\x45\xDF\xA3") ||  // Matroska, WebM
         begins_at(head, 0, kAsfHeader);            // WMV
}

// Why a file that begins with `head` is no picture (or video); none when it is one.
std::optional<std::string_view> content_refusal(std::string_view head, bool video) {
  // Tested first so that an empty file gets its own reason; no signature would match it and it
  // would be called "not media".
  if (head.empty()) return kEmpty;
  if (!(video ? video_start(head) : picture_start(head))) return kNotMedia;
  return std::nullopt;
}

// White space, and the zero-width characters that show no more than it does.
bool shows_nothing(char32_t cp) {
  return text::is_space(cp) || cp == U'\u200B' || cp == U'\u200C' || cp == U'\u200D' ||
         cp == U'\uFEFF';
}

// Returns a view into `s`, so `s` must outlive it. `end` moves only past visible characters, which
// keeps invisible ones between them. For U+200B, "cafe", U+200B, where U+200B takes 3 bytes, first
// is 3 and end is 7, leaving "cafe".
std::string_view trim_invisible(std::string_view s) {
  std::size_t first = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode(s, i);
    if (!shows_nothing(d.cp)) {
      if (first == std::string_view::npos) first = i;
      end = i + d.len;
    }
    i += d.len;
  }
  return first == std::string_view::npos ? std::string_view() : s.substr(first, end - first);
}

// The characters safe_name turns into "-": brackets, "#", "%" and any white space.
bool breaks_image_line(char32_t cp) {
  switch (cp) {
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'<':
    case U'>':
    case U'#':
    case U'%':
      return true;
    default:
      return text::is_space(cp);
  }
}

// The dot stays with the extension, so stem + ext gives the name back: "a.b.jpg" splits into "a.b"
// and ".jpg". A name without a dot has an empty extension.
std::pair<std::string, std::string> split_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

// Names compare as Windows compares them: without regard to case.
std::string name_key(std::string_view name) {
  return text::to_lower(name);
}

// A rejection with the position of its path, so that reasons read in the order the owner gave.
struct IndexedRejection {
  std::size_t index = 0;
  Rejection rejection;
};

// One photo that passed every check. `index` is its place in the owner's list, kept so that a
// refusal during the copy can still be sorted among the earlier ones.
struct Planned {
  std::size_t index = 0;
  fs::path source;
  std::string stored;
  bool video = false;
  platform::FileIdentity identity;  // the copy must read the file that was checked
};

// Everything intake needs to know before copying anything.
struct Plan {
  std::size_t given = 0;
  std::vector<Planned> photos;
  std::vector<std::string> unsupported;
  std::vector<IndexedRejection> rejected;
  std::vector<std::string> digests;  // of every planned photo: the fingerprint's input
};

void reject(Plan& plan, std::size_t index, std::string name, std::string reason) {
  plan.rejected.push_back({index, {std::move(name), std::move(reason)}});
}

// For failures with a technical cause: the log gets the full path and the error, the owner only
// the general reason. It takes the list and not the Plan, unlike reject.
void reject_unreadable(std::vector<IndexedRejection>& rejected, std::size_t index,
                       const fs::path& source, std::string name, const std::string& error) {
  intake_log.warning("사진을 들이지 못했다",
                     {{"photo", platform::path_to_utf8(source)}, {"error", error}});
  rejected.push_back({index, {std::move(name), std::string(kUnreadable)}});
}

// Whole mebibytes, rounded down: 26738688 bytes is 25.5 MiB and shows as 25MB. The limits in the
// two sentences are plain text and do not follow kMaxVideoBytes or kMaxPictureBytes when those
// change.
std::string too_large(bool video, std::int64_t bytes) {
  const std::string mib = std::to_string(bytes / kMiB);
  if (video) return "동영상이 너무 큽니다 (" + mib + "MB, 1GB까지).";
  return "너무 큽니다 (" + mib + "MB, 20MB까지).";
}

// The file's first bytes, as many as its digest reads.
std::string read_prefix(const platform::SourceFile& file) {
  std::string data(kDigestPrefixBytes, '\0');
  std::error_code ec;
  // Shrinks to what was really read, so a file shorter than the prefix adds no padding zeros to
  // its digest, and an empty file gives an empty string for content_refusal to catch.
  data.resize(file.read_at(0, data.data(), data.size(), ec));
  if (ec) throw fs::filesystem_error("cannot read", ec);
  return data;
}

// The size is appended so that files with the same beginning but different lengths get different
// digests. Files equal in both still collide, which is why same_contents exists.
std::string digest_of(std::string prefix, std::int64_t bytes) {
  prefix += std::to_string(bytes);
  return sha256_hex(prefix);
}

// `earlier` is opened again and must still be the file that was planned.
bool same_contents(const Planned& earlier, const platform::SourceFile& y) {
  const platform::SourceFile x(earlier.source);
  if (!x.is_open() || x.identity() != earlier.identity) {
    throw fs::filesystem_error("changed since it was read", earlier.source,
                               std::make_error_code(std::errc::io_error));
  }
  // One file reached through two paths; there is nothing to compare.
  if (x.identity() == y.identity()) return true;
  // Reads both files in step, 1 MiB at a time. Unequal counts mean unequal lengths. A file of
  // exactly 3 MiB takes a fourth round in which both reads give 0 bytes, and that short read ends
  // the loop as equal.
  std::vector<char> bx(std::size_t{1} << 20), by(bx.size());
  for (std::int64_t at = 0;; at += static_cast<std::int64_t>(bx.size())) {
    std::error_code ex, ey;
    const std::size_t n = x.read_at(at, bx.data(), bx.size(), ex);
    const std::size_t m = y.read_at(at, by.data(), by.size(), ey);
    if (ex || ey) throw fs::filesystem_error("cannot compare", earlier.source, ex ? ex : ey);
    if (n != m ||
        !std::equal(bx.begin(), bx.begin() + static_cast<std::ptrdiff_t>(n), by.begin())) {
      return false;
    }
    if (n < bx.size()) return true;
  }
}

// Chooses a stored name no earlier photo took: "_2" … "_999" before the extension.
class NameChooser {
 public:
  // Starts from the names already in the target, so a new photo does not take one of them. A
  // target that does not exist yet sets `ec`, the loop is skipped and the set stays empty.
  explicit NameChooser(const fs::path& target) {
    std::error_code ec;
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      taken_.insert(name_key(platform::path_to_utf8(it->path().filename())));
    }
  }
  std::string choose(std::string_view given) {
    const std::string safe = safe_name(given);
    // insert both tests and reserves the key in one step. After "A.jpg", a given "a.JPG" has the
    // same key, so it is stored as "a_2.JPG".
    if (taken_.insert(name_key(safe)).second) return safe;
    const auto [stem, ext] = split_extension(safe);
    for (int n = 2; n <= kMaxNameSuffix; ++n) {
      std::string candidate = stem + "_" + std::to_string(n) + ext;
      if (taken_.insert(name_key(candidate)).second) return candidate;
    }
    // Not caught inside plan_photos, so running out of suffixes ends the whole intake and not just
    // this photo.
    throw std::runtime_error("no free stored name for " + safe);
  }

 private:
  std::unordered_set<std::string> taken_;
};

// Steps that only read: kind, count, presence, size, contents, digest and the same photo given
// twice. A file is read only through a descriptor that was checked to be a plain file.
Plan plan_photos(const std::vector<fs::path>& sources, const fs::path& target) {
  Plan plan;
  plan.given = sources.size();
  NameChooser names(target);
  std::unordered_multimap<std::string, std::size_t> by_digest;  // digest → index into photos
  int videos = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const fs::path& source = sources[i];
    std::string name = platform::path_to_utf8(source.filename());
    const Kind kind = kind_of(name);
    // Goes to its own list and not to `rejected`, so these files are counted and explained apart.
    if (kind == Kind::unsupported_picture) {
      plan.unsupported.push_back(std::move(name));
      continue;
    }
    if (kind == Kind::other) {
      reject(plan, i, std::move(name), std::string(kNotMedia));
      continue;
    }
    const bool video = kind == Kind::video;
    // `videos` grows only when a video is accepted at the end of the loop, so one refused for size
    // or content does not use up a place.
    if (video && videos >= kMaxVideos) {
      reject(plan, i, std::move(name), std::string(kTooManyVideos));
      continue;
    }
    // A relative path would be resolved against the engine's working folder, not the owner's.
    if (!source.is_absolute()) {
      reject(plan, i, std::move(name), std::string(kNotAbsolute));
      continue;
    }
    const platform::SourceFile file(source);
    // Three outcomes are kept apart: an error while opening is logged and called unreadable, a
    // link is refused as such, and whatever else is not open counts as missing.
    if (file.state() == platform::SourceFile::State::failed) {
      reject_unreadable(plan.rejected, i, source, std::move(name), file.error().message());
      continue;
    }
    if (!file.is_open()) {
      const bool link = file.state() == platform::SourceFile::State::link;
      reject(plan, i, std::move(name), std::string(link ? kLink : kMissing));
      continue;
    }
    if (file.size() > (video ? kMaxVideoBytes : kMaxPictureBytes)) {
      reject(plan, i, std::move(name), too_large(video, file.size()));
      continue;
    }
    std::string digest;
    try {
      std::string prefix = read_prefix(file);
      if (const auto refusal = content_refusal(prefix, video)) {
        reject(plan, i, std::move(name), std::string(*refusal));
        continue;
      }
      digest = digest_of(std::move(prefix), file.size());
      // Equal digests are the same photo only when the whole contents are equal too.
      const auto [first, last] = by_digest.equal_range(digest);
      const auto same = std::find_if(first, last, [&](const auto& entry) {
        return same_contents(plan.photos[entry.second], file);
      });
      // A repeat is dropped without a rejection, so the counts need not add up: three paths with
      // two equal photos give given 3, kept 2 and nothing rejected.
      if (same != last) {
        intake_log.info("같은 사진이 두 번 들어와 하나만 썼다",
                        {{"kept", plan.photos[same->second].stored}});
        continue;
      }
    } catch (const std::exception& e) {
      // A read or compare error costs only this path; the loop goes on with the next.
      reject_unreadable(plan.rejected, i, source, std::move(name), e.what());
      continue;
    }
    // Must run before photos.push_back: the current size is the index this photo is about to get.
    // The digest is copied here and only then moved into `digests`.
    by_digest.emplace(digest, plan.photos.size());
    plan.digests.push_back(std::move(digest));
    // The name is chosen after every check has passed, so a refused file does not reserve one and
    // push a later photo to "_2".
    plan.photos.push_back({i, source, names.choose(name), video, file.identity()});
    if (video) ++videos;
  }
  return plan;
}

std::string stored_mtime(const fs::path& file) {
  const auto written = std::chrono::file_clock::to_sys(fs::last_write_time(file));
  return to_utc_iso(std::chrono::time_point_cast<std::chrono::milliseconds>(written));
}

// Copies what the plan kept. Rejections of the plan and of the copies come out in path order.
Received copy_planned(Plan plan, const fs::path& target) {
  Received out;
  // Made from the plan's digests, the same input create uses for its check before copying, so both
  // checks look for the same value.
  out.fingerprint = fingerprint_of(plan.digests);
  out.unsupported = std::move(plan.unsupported);
  // With nothing planned no directory is made, which lets create call this for a hopeless plan
  // just to collect the reasons.
  if (!plan.photos.empty()) fs::create_directories(target);
  for (const Planned& p : plan.photos) {
    const fs::path copy = target / platform::path_from_utf8(p.stored);
    const std::string name = platform::path_to_utf8(p.source.filename());
    // Opened again, and checked again on the descriptor the copy reads from.
    const platform::SourceFile file(p.source);
    // The identity must match the planned one: a file replaced under the same path since planning
    // would otherwise be copied unchecked.
    if (!file.is_open() || file.identity() != p.identity) {
      reject_unreadable(plan.rejected, p.index, p.source, name,
                        file.error() ? file.error().message() : "changed since it was read");
      continue;
    }
    std::array<char, kHeadBytes> head{};
    std::error_code ec;
    const std::size_t got = file.read_at(0, head.data(), head.size(), ec);
    if (ec) {
      reject_unreadable(plan.rejected, p.index, p.source, name, ec.message());
      continue;
    }
    // The same file can have been rewritten in place, which the identity need not show, so its
    // start is tested again.
    if (const auto refusal = content_refusal({head.data(), got}, p.video)) {
      plan.rejected.push_back({p.index, {name, std::string(*refusal)}});
      continue;
    }
    const std::int64_t limit = p.video ? kMaxVideoBytes : kMaxPictureBytes;
    const std::int64_t copied = file.copy_to_new(copy, limit, ec);
    if (ec) {
      reject_unreadable(plan.rejected, p.index, p.source, name, ec.message());
      continue;
    }
    // The file passed the size check during planning, so this means it has grown since. The larger
    // of the copied count and the present size is reported, as copying may have stopped early.
    if (copied > limit) {
      std::error_code size_ec;
      const std::int64_t now = file.current_size(size_ec);
      plan.rejected.push_back({p.index, {name, too_large(p.video, std::max(copied, now))}});
      continue;
    }
    try {
      // Size and time are read from the copy, not the source, so the row describes the stored
      // file. If that fails, the copy is removed, since no photo entry would point to it.
      out.photos.push_back(
          {p.stored, static_cast<std::int64_t>(fs::file_size(copy)), stored_mtime(copy)});
    } catch (const std::exception& e) {
      fs::remove(copy, ec);
      reject_unreadable(plan.rejected, p.index, p.source, name, e.what());
    }
  }
  // Refusals from the copy were appended after those of the plan: if path 3 failed in planning and
  // path 1 in copying, the sort puts 1 first again.
  std::stable_sort(plan.rejected.begin(), plan.rejected.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
  for (auto& r : plan.rejected) out.rejected.push_back(std::move(r.rejection));
  intake_log.info("사진을 들였다", {{"given", plan.given},
                                    {"kept", out.photos.size()},
                                    {"unsupported", out.unsupported.size()},
                                    {"rejected", out.rejected.size()}});
  return out;
}

EngineError no_usable_photo(const std::vector<Rejection>& rejected,
                            const std::vector<std::string>& unsupported) {
  std::vector<std::string> reasons;
  const auto add = [&](std::string reason) {
    // Each reason appears once, in the order first met, so ten files of the wrong kind give one
    // sentence and not ten.
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
      reasons.push_back(std::move(reason));
    }
  };
  for (const auto& r : rejected) add(r.reason);
  if (!unsupported.empty()) {
    add("아이폰 HEIC 사진 " + std::to_string(unsupported.size()) +
        "장은 이 PC 에서 열지 못했습니다 — JPG 로 바꿔 다시 넣어 주세요.");
  }
  return EngineError("folders.no_usable_photo",
                     "쓸 수 있는 사진이 없습니다. " + text::join(reasons, " "), 422);
}

void refuse_duplicate(db::Db& db, const std::string& fingerprint) {
  // The 409 carries the id of the folder that already has these photos. The caller skips this
  // check when the request has `force` set.
  if (auto other = db::repo::folders::find_by_fingerprint(db, fingerprint)) {
    throw EngineError("folders.duplicate_photos",
                      "같은 사진으로 이미 쓴 글이 있습니다. 그래도 새로 쓰시겠어요?", 409,
                      other->id);
  }
}

}  // namespace

// Works on the stem only and puts the extension back untouched. "my photo (1).jpg" becomes
// "my-photo-1-" while reading: the blank and "(" share one dash, and the last dash is then
// trimmed, giving "my-photo-1.jpg". A stem of nothing but replaced characters becomes "photo".
std::string safe_name(std::string_view name) {
  const auto [stem, ext] = split_extension(name);
  std::string out;
  bool dash = false;  // the last character written is "-"
  for (std::size_t i = 0; i < stem.size();) {
    const text::Decoded d = text::decode(stem, i);
    const bool replaced = breaks_image_line(d.cp);
    if (replaced || d.cp == U'-') {
      if (!dash) out += '-';
      dash = true;
    } else {
      out.append(stem, i, d.len);
      dash = false;
    }
    i += d.len;
  }
  const auto first = out.find_first_not_of('-');
  if (first == std::string::npos) {
    out = "photo";
  } else {
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
  }
  return out + ext;
}

// Computes the same digest as plan_photos, so the results can be compared. A file that is not open
// but reports no error, such as a link, is thrown as invalid_argument.
std::string photo_digest(const fs::path& file) {
  const platform::SourceFile source(file);
  if (!source.is_open()) {
    throw fs::filesystem_error(
        "cannot open", file,
        source.error() ? source.error() : std::make_error_code(std::errc::invalid_argument));
  }
  return digest_of(read_prefix(source), source.size());
}

std::string fingerprint_of(std::vector<std::string> digests) {
  if (digests.empty()) return "";
  // Sorted so that the order in which the photos were given does not matter; the vector is taken
  // by value and the caller's stays as it was.
  std::sort(digests.begin(), digests.end());
  return sha256_hex(text::join(digests, "\n"));
}

std::string search_query(std::string_view keyword) {
  return text::collapse_space(keyword);
}

// Cuts at single blanks and relies on collapse_space for that. In "red brick cafe" the blanks are
// at 3 and 9, giving three terms; the last one ends at the string's size, which also ends the
// loop.
std::vector<std::string> keyword_terms(std::string_view keyword) {
  std::vector<std::string> out;
  const std::string folded = text::collapse_space(keyword);
  std::size_t start = 0;
  while (start < folded.size()) {
    auto end = folded.find(' ', start);
    if (end == std::string::npos) end = folded.size();
    out.push_back(folded.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool is_video(std::string_view name) {
  return kind_of(name) == Kind::video;
}

void require_verified(std::optional<db::FolderSource> source, std::string_view place_id) {
  // A request without a source passes, since an empty optional does not equal `place`. Only the
  // presence of an id is tested here, not whether the place exists.
  if (source == db::FolderSource::place && text::trim(place_id).empty()) {
    throw EngineError(
        "folders.place_unverified",
        "[장소 찾기] 로 장소를 먼저 골라 주세요. 네이버 지도에서 그곳이 맞는지 골라야 "
        "글을 만듭니다.",
        422);
  }
}

// Does not throw when no photo is left and does not look for duplicates; the caller has to check
// `photos` itself.
Received receive(const std::vector<fs::path>& sources, const fs::path& target) {
  return copy_planned(plan_photos(sources, target), target);
}

Intake create(db::Db& db, const PhotoStore& store, const contract::CreateFolderRequest& in) {
  const std::string folded = text::collapse_space(in.keyword);
  // A second trim after collapsing the white space, because zero-width characters are not white
  // space to it; a keyword made only of them must count as empty.
  const std::string keyword(trim_invisible(folded));
  if (keyword.empty()) {
    throw EngineError("folders.keyword_required", "무엇에 대해 쓸지 넣어주세요.", 422);
  }
  if (in.photos.empty()) {
    throw EngineError("folders.photos_required", "사진을 한 장 이상 넣어주세요.", 422);
  }
  std::string place_id(text::trim(in.place_id));
  require_verified(in.source, place_id);
  bool with_business = in.with_business;
  // The own-business card is only for posts without a place.
  if (in.source == db::FolderSource::memo) {
    place_id.clear();
  } else {
    with_business = false;
  }

  // The id is made before planning because the directory depends on it, and the planned names
  // depend on what that directory already holds.
  const std::string id = new_id("fld");
  const fs::path dir = store.folder_dir(db, id);
  std::vector<fs::path> sources;
  sources.reserve(in.photos.size());
  for (const auto& p : in.photos) sources.push_back(platform::path_from_utf8(p));

  Plan plan = plan_photos(sources, dir);
  if (plan.photos.empty()) {
    const auto refused = copy_planned(std::move(plan), dir);  // copies nothing; logs the counts
    throw no_usable_photo(refused.rejected, refused.unsupported);
  }
  // Asked before anything is copied: a refused intake leaves no file behind.
  if (!in.force) refuse_duplicate(db, fingerprint_of(plan.digests));

  Received received;
  try {
    received = copy_planned(std::move(plan), dir);
    // Planning found usable photos, yet each may have failed when reopened or copied, so the test
    // is repeated on what was really stored.
    if (received.photos.empty()) throw no_usable_photo(received.rejected, received.unsupported);
    db::repo::NewFolder row;
    row.id = id;
    row.keyword = keyword;
    row.photo_count = static_cast<std::int64_t>(received.photos.size());
    row.unsupported_count = static_cast<std::int64_t>(received.unsupported.size());
    row.fingerprint = received.fingerprint;
    row.mode = in.mode;
    row.visibility = in.visibility;
    row.publish_at = in.publish_at;
    row.headings = in.headings;
    row.place_id = place_id;
    row.source = in.source;
    row.facts_memo = std::string(text::trim(in.facts_memo));
    row.title = in.title;
    row.with_business = with_business;
    row.use_reference = in.use_reference;
    row.reference_ids = in.reference_ids;
    row.sponsor = in.sponsor;
    // The row, its photos, the status and the event stand or fall together: an exception from any
    // of them rolls all back and reaches the catch below, which removes the files.
    db::transaction(db, [&] {
      // Asked again under the write lock: two requests with the same photos cannot both pass.
      if (!in.force) refuse_duplicate(db, received.fingerprint);
      db::repo::folders::insert(db, row);
      db::repo::folder_photos::replace(db, id, received.photos);
      db::repo::folders::set_status(db, id, db::FolderStatus::ready);
      emit(db, id, db::FolderStatus::ready, "folder_created",
           "사진 " + std::to_string(received.photos.size()) +
               "장을 받았습니다. 곧 글쓰기를 시작합니다.");
    });
  } catch (...) {
    // No file in the store is ever without its folder's row.
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from replacing the exception that is passed
    // on.
    fs::remove_all(dir, ec);
    throw;
  }
  return {id, static_cast<std::int64_t>(received.photos.size()),
          static_cast<std::int64_t>(received.unsupported.size())};
}

}  // namespace vl::folders
