#pragma once
// The owner's videos, put into the post through the editor's own video uploader exactly as a
// person does it (a file handed straight to the editor's video service never reached the
// uploader). The uploader adds a video component to the editor's document; it is taken back out
// and placed by the body writer where the Markdown has the video. A video that cannot go up
// stops the publish: one the owner put into the post must never silently disappear.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vl::browser {
class Frame;
class Page;
}  // namespace vl::browser

namespace vl::publish {
class SelectorPack;
}

namespace vl::publish::naver::video_upload {

using Json = nlohmann::ordered_json;

inline constexpr double kBaseWaitSeconds = 90;
inline constexpr double kPerMegabyteSeconds = 3;
inline constexpr double kMaxWaitSeconds = 1800;

struct Timings {
  std::chrono::milliseconds layer_wait{15000};
  std::chrono::milliseconds chooser_wait{15000};
  std::chrono::milliseconds first_pause{1500};
  std::chrono::milliseconds busy_every{1000};
  std::chrono::milliseconds text_read{5000};
  std::chrono::milliseconds insert_wait{30000};
  std::chrono::milliseconds component_every{500};
  // Replaces the allowance by size (tests).
  std::optional<std::chrono::milliseconds> upload_wait;
};

// Seconds allowed for one upload: 90, and 3 for every MiB, at most 1800.
double wait_seconds(std::uintmax_t size_bytes);
// The sum over the files, 90 for one whose size cannot be read.
double total_wait_seconds(const std::vector<std::filesystem::path>& paths);

// The title the uploader gets: trimmed, or the file name without its extension when empty, cut
// to `title_max` code points (never inside a character).
std::string video_title(std::string_view title, const std::filesystem::path& file, int title_max);

// The new video component the uploader put into the document.
Json upload_one(browser::Page& page, const browser::Frame& frame, const SelectorPack& pack,
                const std::filesystem::path& path, std::string_view title,
                const Timings& timings = {});

struct Item {
  std::filesystem::path path;
  std::string title;
};
// In the order given; the first failure stops the rest.
std::vector<std::pair<std::filesystem::path, Json>> upload_videos(browser::Page& page,
                                                                  const browser::Frame& frame,
                                                                  const SelectorPack& pack,
                                                                  const std::vector<Item>& items,
                                                                  const Timings& timings = {});

}  // namespace vl::publish::naver::video_upload
