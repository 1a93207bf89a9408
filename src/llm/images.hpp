#pragma once
// Photos as they are sent to a model: upright, RGB, at most 2048 pixels on the long side, a new
// JPEG without any metadata. GPS coordinates and camera data never leave the PC.
#include <filesystem>
#include <optional>
#include <string>

namespace vl::llm::images {

inline constexpr int kMaxSide = 2048;
inline constexpr int kQuality = 88;

struct PreparedImage {
  std::string mime;   // "image/jpeg"
  std::string bytes;  // the encoded photo
};

// The photo on disk is only read. When it cannot be decoded and encoded anew, nothing is
// returned (and the reason is logged): sending the original bytes would send its metadata too.
std::optional<PreparedImage> for_ai(const std::filesystem::path& path);

// "data:{mime};base64,{bytes}".
std::string data_url(const PreparedImage& image);

}  // namespace vl::llm::images
