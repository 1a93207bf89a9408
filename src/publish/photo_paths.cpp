#include "publish/photo_paths.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "db/repo/folders.hpp"
#include "folders/photo_store.hpp"
#include "platform/system.hpp"

namespace vl::publish::photo_paths {

namespace {

constexpr log::Logger photo_paths_log("vellora.publish.photos");

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name that can only mean a file directly in the folder: no address, no drive, no separator of
// either system, no step up, no control character (NUL cuts a path short on some systems).
bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Not followed through a link: a link in the folder could lead anywhere.
bool is_plain_file(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(p, ec);
  return !ec && std::filesystem::is_regular_file(st);
}

}  // namespace

std::optional<std::filesystem::path> folder_dir(db::Db& db, const folders::PhotoStore& store,
                                                std::string_view post_id) {
  const auto folder = db::repo::folders::find_by_post_id(db, post_id);
  if (!folder) return std::nullopt;
  return store.folder_dir(db, folder->id);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

naver::editor_html::SeDocument resolve(naver::editor_html::SeDocument document,
                                       const std::optional<std::filesystem::path>& directory) {
  if (!directory || document.images.empty()) return document;
  std::vector<naver::editor_html::ImagePlacement> kept;
  kept.reserve(document.images.size());
  for (auto& image : document.images) {
    const std::string name = percent_decode(image.source);
    const bool bare = is_bare_file_name(name);
    const auto path = bare ? *directory / platform::path_from_utf8(name) : std::filesystem::path();
    if (!bare || !is_plain_file(path)) {
      std::string entry = std::string(kMissingPrefix) + name;
      if (std::find(document.dropped.begin(), document.dropped.end(), entry) ==
          document.dropped.end()) {
        document.dropped.push_back(std::move(entry));
      }
      photo_paths_log.warning("본문이 가리키는 사진이 없다",
                              {{"file", name},
                               {"folder", platform::path_to_utf8(*directory)},
                               {"reason", bare ? "missing" : "outside_folder"}});
      continue;
    }
    if (image.origin.empty()) image.origin = image.source;
    image.source = platform::path_to_utf8(path);
    kept.push_back(std::move(image));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) kept[i].index = static_cast<int>(i);
  document.images = std::move(kept);
  return document;
}

}  // namespace vl::publish::photo_paths
