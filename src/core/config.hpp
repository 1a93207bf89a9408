#pragma once
// Process-wide configuration from VL_ environment variables; read-only once start-up ends.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace vl {

inline constexpr const char* kEngineVersion = VL_VERSION;
// True in the packaged (installed) build; development conveniences are off there.
inline constexpr bool kPackagedBuild = VL_PACKAGED_BUILD;
// The variable through which the browser layer finds its browsers folder.
inline constexpr const char* kBrowsersPathVariable = "VELLORA_BROWSERS_PATH";

struct Settings {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string token;
  std::string log_level = "info";
  bool enable_corpus = false;
  std::filesystem::path data_dir;
  std::filesystem::path blogs_dir;
  std::filesystem::path selectors_dir;
  std::string selectors_url = "https://release.vellora.app/selectors";
  std::string notices_url = "https://release.vellora.app/notices";
  std::filesystem::path browsers_dir;
  std::int64_t parent_pid = 0;

  // Hosts of the blog service, each a full origin.
  std::string blog_origin = "https://blog.naver.com";
  std::string mobile_blog_origin = "https://m.blog.naver.com";
  std::string login_origin = "https://nid.naver.com";
  std::string place_origin = "https://pcmap.place.naver.com";
  std::string map_origin = "https://map.naver.com";
  std::string static_map_origin = "https://naveropenapi.apigw.ntruss.com";

  // Switches of later areas.
  std::string browser_executable;
  bool browser_headless = false;  // honoured only in development builds
  bool test_routes = false;       // honoured only in development builds
  std::string openai_base_url = "https://api.openai.com/v1";
  std::string anthropic_base_url = "https://api.anthropic.com";
  std::string gemini_base_url = "https://generativelanguage.googleapis.com";

  std::filesystem::path db_path() const { return data_dir / "vellora.sqlite3"; }
  // Generates the token when none was given; returns it.
  const std::string& ensure_token();
  // Respects an existing browsers-folder variable; otherwise creates browsers_dir and pins it.
  std::filesystem::path ensure_browsers_path() const;
};

// Thrown when a VL_ value does not parse; the engine stops before the handshake.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads the settings from `env` (names matched without regard to case; unknown VL_ names ignored).
Settings load_settings(const std::map<std::string, std::string>& env);
Settings load_settings_from_environment();

// The default data folder: `Vellora` under the local application-data folder.
std::filesystem::path default_data_dir();
// Shipped data (migrations, selectors, prompts): beside the executable when packaged,
// `data/` of the source tree otherwise.
std::filesystem::path shipped_data_dir();
// The source tree this engine was built from (development builds read data and the tokenizer
// from it). Only config.cpp sees the path, so moving a checkout does not recompile the tree.
std::filesystem::path source_dir();

// The settings of this process, set once during start-up.
const Settings& process_settings();
void install_settings(Settings s);

bool parse_bool(std::string_view text, bool& out);

}  // namespace vl
