#pragma once
// Selector packs: every selector, screen text, style class, state path and URL template the engine
// uses on the blog service's pages, read from versioned data files instead of code. A pack is
// refused as a whole when it breaks a rule, so a consumer never meets a half-valid one.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"
#include "core/errors.hpp"

namespace vl {
struct Settings;
}

namespace vl::publish {

using PackJson = nlohmann::ordered_json;

enum class SelectorFailure {
  missing_entry,
  unverified,
  no_candidates,
  missing_style,
  missing_mapping,
  missing_group,
  bad_header,  // version or target missing or of the wrong type
  entry_not_object,
  bad_stability,
  hashed_class,  // a primary pins a build-hashed class by exact match
  overlay_not_object,
  bad_field,          // a known field of the wrong type
  no_pack,            // neither folder holds a pack of the target
  target_mismatch,    // file name and content name different targets
  name_mismatch,      // index builder: file name does not follow the content
  nothing_to_export,  // index builder: the folder holds no pack
};

struct SelectorError : std::runtime_error {
  SelectorError(SelectorFailure kind_, const std::string& text)
      : std::runtime_error(text), kind(kind_) {}
  SelectorFailure kind;
};

// What the owner sees when a pack cannot serve (publish.selectors_missing, 500); the pack's own
// reason is the detail.
EngineError selectors_missing(const SelectorError& e);

enum class Stability { stable, fragile };

struct Selector {
  std::string key;
  std::string primary;
  std::vector<std::string> fallbacks;
  Stability stability = Stability::fragile;
  std::string note;
  std::string source;
  bool verified = false;

  // The primary, then the fallbacks, empty ones dropped.
  std::vector<std::string> candidates() const;
};

struct OverlayStep {
  std::string kind;
  std::string value;
};

struct Overlay {
  std::string id;
  OverlayStep detect;
  OverlayStep dismiss;
  bool shadow_dom = false;
  bool requires_visible_filter = true;
  std::string note;
  std::string source;
  bool verified = false;
};

inline constexpr std::string_view kDefaultInputBufferPrefix = "input_buffer";
inline constexpr std::string_view kDefaultMainFrameName = "mainFrame";

// An immutable loaded pack; copies share their data.
class SelectorPack {
 public:
  std::int64_t version() const;
  const std::string& target() const;
  const std::filesystem::path& path() const;
  const PackJson& frames() const;
  const std::map<std::string, std::string>& styles() const;
  const std::map<std::string, Selector>& selectors() const;
  const std::vector<Overlay>& overlays() const;

  const Selector& get(std::string_view key) const;
  // The primary of a measured entry: a caller that cannot read back what it did must use this.
  const std::string& css(std::string_view key) const;
  // For paths that try each candidate and confirm the result themselves.
  std::vector<std::string> candidates(std::string_view key) const;
  const std::string& style(std::string_view key) const;
  PackJson mapping(std::string_view group, std::string_view key) const;
  // A copy of the group, so that no state path is ever written into a consumer's code.
  PackJson mapping_group(std::string_view group) const;
  std::string input_buffer_prefix() const;
  std::string main_frame_name() const;
  // Keys of unmeasured selectors, then "overlay:<id>" of unmeasured overlays, sorted.
  std::vector<std::string> unverified() const;

  struct Data;

 private:
  // Only parse makes packs, so no pack is ever without its data.
  SelectorPack() = default;
  friend SelectorPack parse(std::string_view, const std::filesystem::path&);
  std::shared_ptr<const Data> data_;
};

// Validates and reads one pack file's text; messages start with the file name of `path`.
// A text that is not one JSON object is not a SelectorError: it throws std::runtime_error.
SelectorPack parse(std::string_view data, const std::filesystem::path& path);

// The highest version a pack may have: the largest 18-digit number. File names and index entries
// share it, so nothing is ever fetched that no file name could load.
inline constexpr std::int64_t kMaxPackVersion = 999'999'999'999'999'999;

// "<target>.v<N>.json" split into its parts; nothing when the name does not fit exactly or N is
// above kMaxPackVersion.
struct PackName {
  std::string target;
  std::int64_t version = 0;
};
std::optional<PackName> parse_pack_file_name(std::string_view file_name);
// One or more of a-z, 0-9 and "_": the only targets a file name or address is built from.
bool valid_target(std::string_view target);
// "naver.v2": a pack as the owner and the log name it; pack_file_name adds ".json".
std::string version_name(std::string_view target, std::int64_t version);
std::string pack_file_name(std::string_view target, std::int64_t version);

// A file of a folder whose name parse_pack_file_name accepts; its content is not read.
struct PackFile {
  PackName name;
  std::filesystem::path path;
};
// Every pack file in the folder, in file-name order; a missing folder gives none.
std::vector<PackFile> pack_files(const std::filesystem::path& folder);

struct Found {
  std::int64_t version = 0;
  std::filesystem::path path;
};
// The target's packs in one folder, in file-name order; a missing folder gives none.
std::vector<Found> discover(const std::filesystem::path& folder, std::string_view target);

// The winning pack of the target: the highest version, the downloaded copy at a tie.
SelectorPack load(std::string_view target, const std::filesystem::path& shipped,
                  const std::filesystem::path& downloaded);
// `load` on the configured folders; a SelectorError becomes publish.selectors_missing.
SelectorPack load_default(std::string_view target = "naver");
// The downloaded pack folder of a data folder: where updates are written and loads look.
std::filesystem::path downloaded_folder(const Settings& s);

// "naver.v2" for every pack in the folder that a load would take (it parses, and its target is
// the one its name gives), sorted; a missing folder gives none.
std::vector<std::string> downloaded(const std::filesystem::path& folder);

// The release index ({"packs": [...]}) for a folder of packs, each validated as the engine would.
PackJson build_index(const std::filesystem::path& folder);

// The release command: `--index <folder>` prints the index and returns 0; a missing folder
// argument or a refused pack is written to `err` and returns 2 or 1.
int run_index_command(const std::vector<std::string>& args, std::string& out, std::string& err);
inline constexpr std::string_view kIndexCommandDescription = "셀렉터 갱신 목록(index.json) 만들기";

std::string read_file_bytes(const std::filesystem::path& p);

}  // namespace vl::publish

VL_ENUM_TEXT(vl::publish::Stability, {vl::publish::Stability::stable, "stable"},
             {vl::publish::Stability::fragile, "fragile"});
