#include "folders/intake.hpp"

#include <algorithm>
#include <array>
#include <fstream>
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
#include "platform/system.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::folders {

namespace fs = std::filesystem;

namespace {

constexpr log::Logger intake_log("vellora.folders");

constexpr std::array<std::string_view, 5> kPictures = {"gif", "jpg", "png", "jpeg", "webp"};
constexpr std::array<std::string_view, 6> kVideos = {"avi", "mkv", "mov", "mp4", "wmv", "webm"};
// Pictures the owner's phone makes but this PC cannot open; counted apart, with advice.
constexpr std::array<std::string_view, 6> kUnsupported = {"bmp",  "tif",  "avif",
                                                          "heic", "heif", "tiff"};

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr int kMaxNameSuffix = 999;

constexpr std::string_view kNotMedia = "사진 · 동영상 파일이 아닙니다.";
constexpr std::string_view kTooManyVideos = "동영상은 한 글에 10개까지입니다.";
constexpr std::string_view kMissing = "파일을 찾지 못했습니다.";
constexpr std::string_view kUnreadable = "파일을 읽지 못했습니다.";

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

struct Planned {
  std::size_t index = 0;
  fs::path source;
  std::string stored;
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

void reject_unreadable(std::vector<IndexedRejection>& rejected, std::size_t index,
                       const fs::path& source, std::string name, const std::string& error) {
  intake_log.warning("사진을 들이지 못했다",
                     {{"photo", platform::path_to_utf8(source)}, {"error", error}});
  rejected.push_back({index, {std::move(name), std::string(kUnreadable)}});
}

std::string too_large(bool video, std::int64_t bytes) {
  const std::string mib = std::to_string(bytes / kMiB);
  if (video) return "동영상이 너무 큽니다 (" + mib + "MB, 1GB까지).";
  return "너무 큽니다 (" + mib + "MB, 20MB까지).";
}

bool same_contents(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> bx(std::size_t{1} << 20), by(bx.size());
  for (;;) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.bad() || y.bad() || (!x && !x.eof()) || (!y && !y.eof())) {
      throw fs::filesystem_error("cannot compare", a, b, std::make_error_code(std::errc::io_error));
    }
    const auto n = x.gcount();
    if (n != y.gcount() || !std::equal(bx.begin(), bx.begin() + n, by.begin())) return false;
    if (static_cast<std::size_t>(n) < bx.size()) return true;
  }
}

// Chooses a stored name no earlier photo took: "_2" … "_999" before the extension.
class NameChooser {
 public:
  explicit NameChooser(const fs::path& target) {
    std::error_code ec;
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      taken_.insert(name_key(platform::path_to_utf8(it->path().filename())));
    }
  }
  std::string choose(std::string_view given) {
    const std::string safe = safe_name(given);
    if (taken_.insert(name_key(safe)).second) return safe;
    const auto [stem, ext] = split_extension(safe);
    for (int n = 2; n <= kMaxNameSuffix; ++n) {
      std::string candidate = stem + "_" + std::to_string(n) + ext;
      if (taken_.insert(name_key(candidate)).second) return candidate;
    }
    throw std::runtime_error("no free stored name for " + safe);
  }

 private:
  std::unordered_set<std::string> taken_;
};

// Steps that only read: kind, count, presence, size, digest and the same photo given twice.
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
    if (kind == Kind::unsupported_picture) {
      plan.unsupported.push_back(std::move(name));
      continue;
    }
    if (kind == Kind::other) {
      reject(plan, i, std::move(name), std::string(kNotMedia));
      continue;
    }
    const bool video = kind == Kind::video;
    if (video && videos >= kMaxVideos) {
      reject(plan, i, std::move(name), std::string(kTooManyVideos));
      continue;
    }
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
      reject(plan, i, std::move(name), std::string(kMissing));
      continue;
    }
    std::string digest;
    try {
      const auto bytes = static_cast<std::int64_t>(fs::file_size(source));
      if (bytes > (video ? kMaxVideoBytes : kMaxPictureBytes)) {
        reject(plan, i, std::move(name), too_large(video, bytes));
        continue;
      }
      digest = photo_digest(source);
      // Equal digests are the same photo only when the whole contents are equal too.
      const auto [first, last] = by_digest.equal_range(digest);
      const auto same = std::find_if(first, last, [&](const auto& entry) {
        return same_contents(plan.photos[entry.second].source, source);
      });
      if (same != last) {
        intake_log.info("같은 사진이 두 번 들어와 하나만 썼다",
                        {{"kept", plan.photos[same->second].stored}});
        continue;
      }
    } catch (const std::exception& e) {
      reject_unreadable(plan.rejected, i, source, std::move(name), e.what());
      continue;
    }
    by_digest.emplace(digest, plan.photos.size());
    plan.digests.push_back(std::move(digest));
    plan.photos.push_back({i, source, names.choose(name)});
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
  out.fingerprint = fingerprint_of(plan.digests);
  out.unsupported = std::move(plan.unsupported);
  if (!plan.photos.empty()) fs::create_directories(target);
  for (const Planned& p : plan.photos) {
    const fs::path copy = target / platform::path_from_utf8(p.stored);
    std::error_code ec;
    platform::copy_new_file(p.source, copy, ec);
    if (ec) {
      reject_unreadable(plan.rejected, p.index, p.source,
                        platform::path_to_utf8(p.source.filename()), ec.message());
      continue;
    }
    try {
      out.photos.push_back(
          {p.stored, static_cast<std::int64_t>(fs::file_size(copy)), stored_mtime(copy)});
    } catch (const std::exception& e) {
      fs::remove(copy, ec);
      reject_unreadable(plan.rejected, p.index, p.source,
                        platform::path_to_utf8(p.source.filename()), e.what());
    }
  }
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
  if (auto other = db::repo::folders::find_by_fingerprint(db, fingerprint)) {
    throw EngineError("folders.duplicate_photos",
                      "같은 사진으로 이미 쓴 글이 있습니다. 그래도 새로 쓰시겠어요?", 409,
                      other->id);
  }
}

}  // namespace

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

std::string photo_digest(const fs::path& file) {
  const auto bytes = fs::file_size(file);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw fs::filesystem_error("cannot open", file, std::make_error_code(std::errc::io_error));
  }
  std::string data(static_cast<std::size_t>(std::min<std::uintmax_t>(bytes, kDigestPrefixBytes)),
                   '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) {
    throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
  }
  data.resize(static_cast<std::size_t>(in.gcount()));
  data += std::to_string(bytes);
  return sha256_hex(data);
}

std::string fingerprint_of(std::vector<std::string> digests) {
  if (digests.empty()) return "";
  std::sort(digests.begin(), digests.end());
  return sha256_hex(text::join(digests, "\n"));
}

std::string search_query(std::string_view keyword) {
  return text::collapse_space(keyword);
}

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
  if (source == db::FolderSource::place && text::trim(place_id).empty()) {
    throw EngineError(
        "folders.place_unverified",
        "[장소 찾기] 로 장소를 먼저 골라 주세요. 네이버 지도에서 그곳이 맞는지 골라야 "
        "글을 만듭니다.",
        422);
  }
}

Received receive(const std::vector<fs::path>& sources, const fs::path& target) {
  return copy_planned(plan_photos(sources, target), target);
}

Intake create(db::Db& db, const PhotoStore& store, const contract::CreateFolderRequest& in) {
  const std::string keyword = text::collapse_space(in.keyword);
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
    fs::remove_all(dir, ec);
    throw;
  }
  return {id, static_cast<std::int64_t>(received.photos.size()),
          static_cast<std::int64_t>(received.unsupported.size())};
}

}  // namespace vl::folders
