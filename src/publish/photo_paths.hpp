#pragma once
// A post's photo names turned into files right before publishing, against the folder's current
// place in the photo store (the owner may have moved the store since the post was written). The
// body is the owner's text: only a plain file name of the folder is ever read; anything that
// points elsewhere is dropped by name, never opened.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "publish/naver/editor_html.hpp"

namespace vl::db {
class Db;
}
namespace vl::folders {
class PhotoStore;
}

namespace vl::publish::photo_paths {

// "사진 없음: " followed by the name, in the document's dropped list.
inline constexpr std::string_view kMissingPrefix = "사진 없음: ";

// The photo directory of the post's folder; nothing for a post without a folder. Throws
// folders.store_moving while the store is being moved.
std::optional<std::filesystem::path> folder_dir(db::Db& db, const folders::PhotoStore& store,
                                                std::string_view post_id);

// "%EC%82%AC.jpg" → "사.jpg"; a "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// Each image's source as a full path of a regular file directly inside `directory` (the name as
// written kept as `origin`), the others left out and named in `dropped`, the rest numbered from
// 0. Without a directory or without images the document is returned as it is.
naver::editor_html::SeDocument resolve(naver::editor_html::SeDocument document,
                                       const std::optional<std::filesystem::path>& directory);

}  // namespace vl::publish::photo_paths
