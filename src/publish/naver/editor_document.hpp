#pragma once
// The blog editor's own document model, as the components the engine hands it: the editor keeps
// its open document as JSON components and rejects or misrenders any that deviate from its own
// shapes (an image without "?type=w1" shows a missing-image placeholder, a caption that is a
// string makes it refuse the whole document), so every shape here is a wire format, keys in the
// editor's order.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::publish::naver::editor_document {

using Json = nlohmann::ordered_json;

// The editor's font-size codes, smallest first.
inline constexpr std::array<std::string_view, 10> kSizeSteps = {
    "fs11", "fs13", "fs15", "fs16", "fs19", "fs24", "fs28", "fs30", "fs34", "fs38"};

// "SE-" and a fresh version-4 UUID in its canonical lower-case hyphenated form.
std::string se_id();

// How the sponsorship notice at the top of a post looks; read from the selector pack, so a pack
// update can change it without a new engine.
struct DisclosureLook {
  std::string component = "text";  // "text" or "quotation"
  int size_steps = 1;              // 0 to 4 steps above the body size
  std::string size_code;           // a fixed size code that overrides the steps
  bool bold = true;
  std::string color;  // empty: no colour
  std::string color_key = "fontColor";

  // The pack's `sponsorDisclosure` group; anything missing or odd gives its default.
  static DisclosureLook from_mapping(const Json& group);
  std::string size_for(std::string_view body_size) const;
};

// One upload response of the editor's photo uploader.
struct UploadedImage {
  std::string domain;
  std::string url;  // includes the file name
  std::optional<long long> width, height, file_size;
  std::string file_name;
};
Json image_component(const UploadedImage& response, std::string_view align = "center");

// The map card at the end of a post.
struct PlaceCard {
  std::string place_id;
  std::string name;
  std::string address;
  std::string tel;
  std::optional<double> latitude, longitude;
  // Only with an id, a name and both coordinates (none zero): a pin in the wrong place is worse
  // than no map.
  bool usable() const;
};
// `static_map_origin`: the static-map host (configuration), e.g. "https://simg.pstatic.net".
Json place_component(const PlaceCard& card, std::string_view static_map_origin,
                     std::string_view align = "center");
// The shortest decimal that reads back as the same number: 127.0 is "127", 37.5 is "37.5".
std::string coordinate_text(double value);

// The owner's text look, read from the editor's current document: each blog has its own body
// size, so it is never assumed.
struct TextStyle {
  std::string font_family = "system";
  std::string body_size = "fs13";
  std::string align = "center";
};

// A photo or video already in the editor, for one mention of its file in the Markdown: the n-th
// mention of a file takes the resource with that file and `occurrence` n, so a failed upload of
// one copy never makes another, uploaded one read as missing.
struct PlacedResource {
  std::string key;  // the image source exactly as the Markdown wrote it
  int occurrence = 0;
  Json component;  // an image component, or the video component the editor made
};

struct SeComponents {
  Json components = Json::array();
  int paragraphs = 0;  // blank separators, quotation lines and notice rows included
  int headings = 0;
  int images = 0;
  int videos = 0;
  std::vector<std::string> dropped;  // each once, first met first
};

// The post's body as the editor's components, every photo, heading and paragraph where the
// Markdown has it; the map card last when `place` is usable.
SeComponents build(std::string_view markdown, const std::vector<PlacedResource>& resources = {},
                   const TextStyle& style = {},
                   const std::optional<PlaceCard>& place = std::nullopt,
                   const DisclosureLook& disclosure = {}, std::string_view static_map_origin = "");

}  // namespace vl::publish::naver::editor_document
