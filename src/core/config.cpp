/*
 * Builds the process settings from VL_ environment variables and keeps the installed set for the
 * rest of the program. load_settings starts from defaults and lays the given values over them,
 * throwing ConfigError at the first one it cannot accept. install_settings then publishes the
 * result and process_settings hands out references to it; before that, callers see a default-built
 * Settings whose folder paths are empty. A mutex guards the swap of the shared pointer, while the
 * objects behind it are const.
 */
#include "core/config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ascii.hpp"
#include "core/crypto.hpp"
#include "core/ids.hpp"
#include "platform/system.hpp"

namespace vl {

namespace {

std::string trimmed(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Accepts a whole decimal integer with blanks around it. Text left over after the digits ("80a"),
// an empty value and a number too large for Int all throw; the message names the variable but not
// its value.
template <class Int>
Int parse_int(const std::string& name, const std::string& raw) {
  const std::string v = trimmed(raw);
  Int out{};
  const auto* end = v.data() + v.size();
  // from_chars does not take a leading plus sign, so it is stepped over here.
  auto [ptr, ec] = std::from_chars(v.data() + ((!v.empty() && v[0] == '+') ? 1 : 0), end, out);
  if (v.empty() || ec != std::errc() || ptr != end) {
    throw ConfigError(name + " is not an integer");
  }
  return out;
}

bool parse_bool_var(const std::string& name, const std::string& raw) {
  bool out = false;
  if (!parse_bool(raw, out)) throw ConfigError(name + " is not a boolean");
  return out;
}

// An origin is scheme://host[:port] with nothing after it.
std::string parse_origin(const std::string& name, const std::string& raw) {
  std::string v = trimmed(raw);
  while (!v.empty() && v.back() == '/') v.pop_back();
  const auto sep = v.find("://");
  const std::string scheme = sep == std::string::npos ? "" : ascii_lower(v.substr(0, sep));
  const std::string rest = sep == std::string::npos ? "" : v.substr(sep + 3);
  if ((scheme != "http" && scheme != "https") || rest.empty() ||
      rest.find_first_of("/?#@ ") != std::string::npos) {
    throw ConfigError(name + " is not an origin");
  }
  return v;
}

std::string parse_url(const std::string& name, const std::string& raw) {
  std::string v = trimmed(raw);
  while (!v.empty() && v.back() == '/') v.pop_back();
  const std::string l = ascii_lower(v);
  // The lower-cased copy serves only this test; the address is returned in its own case, since
  // paths can be case-sensitive.
  if (l.rfind("http://", 0) != 0 && l.rfind("https://", 0) != 0) {
    throw ConfigError(name + " is not an http(s) address");
  }
  return v;
}

std::mutex settings_mutex;
std::shared_ptr<const Settings>& current() {
  static std::shared_ptr<const Settings> s = std::make_shared<Settings>();
  return s;
}

}  // namespace

// Returns false for an unknown word, the empty one included, and leaves `out` untouched.
bool parse_bool(std::string_view text, bool& out) {
  const std::string v = ascii_lower(trimmed(text));
  if (v == "1" || v == "true" || v == "yes" || v == "on" || v == "y" || v == "t") {
    out = true;
    return true;
  }
  if (v == "0" || v == "false" || v == "no" || v == "off" || v == "n" || v == "f") {
    out = false;
    return true;
  }
  return false;
}

std::filesystem::path default_data_dir() {
  return platform::local_app_data() / "Vellora";
}

std::filesystem::path shipped_data_dir() {
  if (kPackagedBuild) return platform::executable_dir();
  return source_dir() / "data";
}

std::filesystem::path source_dir() {
  return std::filesystem::path(VL_SOURCE_DIR);
}

Settings load_settings(const std::map<std::string, std::string>& env) {
  Settings s;
  std::map<std::string, std::string> vl;  // lower-case name without prefix -> value
  for (const auto& [k, v] : env) {
    const std::string lk = ascii_lower(k);
    // Names that differ only in case fall on one key, and the later one in the map's order wins:
    // "vl_port" sorts after "VL_PORT" and replaces it.
    if (lk.rfind("vl_", 0) == 0) vl[lk.substr(3)] = v;
  }
  // Null means the variable is absent. One that is present but empty still counts as given, so an
  // empty VL_PORT throws instead of keeping the default.
  auto get = [&](const char* key) -> const std::string* {
    auto it = vl.find(key);
    return it == vl.end() ? nullptr : &it->second;
  };
  auto path_of = [](const std::string& v) { return platform::path_from_utf8(v); };

  if (auto v = get("host")) s.host = trimmed(*v);
  if (auto v = get("port")) {
    s.port = parse_int<int>("VL_PORT", *v);
    if (s.port < 0 || s.port > 65535) throw ConfigError("VL_PORT is out of range");
  }
  if (auto v = get("token")) s.token = *v;
  if (auto v = get("log_level")) s.log_level = *v;
  if (auto v = get("enable_corpus")) s.enable_corpus = parse_bool_var("VL_ENABLE_CORPUS", *v);
  // The folder defaults are computed here because the struct leaves them empty; each override has
  // to come after its default.
  s.data_dir = default_data_dir();
  s.blogs_dir = default_data_dir() / "blogs";  // the default folder's, even when VL_DATA_DIR moves
  if (auto v = get("data_dir")) s.data_dir = path_of(*v);
  if (auto v = get("blogs_dir")) s.blogs_dir = path_of(*v);
  s.selectors_dir =
      kPackagedBuild ? platform::executable_dir() / "selectors" : shipped_data_dir() / "selectors";
  if (auto v = get("selectors_dir")) s.selectors_dir = path_of(*v);
  if (auto v = get("selectors_url")) s.selectors_url = parse_url("VL_SELECTORS_URL", *v);
  if (auto v = get("notices_url")) s.notices_url = parse_url("VL_NOTICES_URL", *v);
  s.browsers_dir = platform::local_app_data() / "vellora-browsers";
  if (auto v = get("browsers_dir")) s.browsers_dir = path_of(*v);
  if (auto v = get("parent_pid")) s.parent_pid = parse_int<std::int64_t>("VL_PARENT_PID", *v);

  struct Origin {
    const char* key;
    const char* var;
    // A pointer to member, so that one loop can fill six different fields; `s.*o.field` below
    // reads as `s.*(o.field)`.
    std::string Settings::*field;
  };
  static const Origin origins[] = {
      {"blog_origin", "VL_BLOG_ORIGIN", &Settings::blog_origin},
      {"mobile_blog_origin", "VL_MOBILE_BLOG_ORIGIN", &Settings::mobile_blog_origin},
      {"login_origin", "VL_LOGIN_ORIGIN", &Settings::login_origin},
      {"place_origin", "VL_PLACE_ORIGIN", &Settings::place_origin},
      {"map_origin", "VL_MAP_ORIGIN", &Settings::map_origin},
      {"static_map_origin", "VL_STATIC_MAP_ORIGIN", &Settings::static_map_origin},
  };
  for (const auto& o : origins) {
    if (auto v = get(o.key)) s.*o.field = parse_origin(o.var, *v);
  }
  if (auto v = get("browser_executable")) s.browser_executable = *v;
  if (auto v = get("browser_headless")) {
    // The value is parsed before the build is considered, so a malformed one throws in a packaged
    // build as well.
    s.browser_headless = parse_bool_var("VL_BROWSER_HEADLESS", *v) && !kPackagedBuild;
  }
  if (auto v = get("test_routes")) {
    s.test_routes = parse_bool_var("VL_TEST_ROUTES", *v) && !kPackagedBuild;
  }
  if (auto v = get("openai_base_url")) s.openai_base_url = parse_url("VL_OPENAI_BASE_URL", *v);
  if (auto v = get("anthropic_base_url")) {
    s.anthropic_base_url = parse_url("VL_ANTHROPIC_BASE_URL", *v);
  }
  if (auto v = get("gemini_base_url")) s.gemini_base_url = parse_url("VL_GEMINI_BASE_URL", *v);
  return s;
}

Settings load_settings_from_environment() {
  return load_settings(platform::environment());
}

const std::string& Settings::ensure_token() {
  // 32 bytes become 43 characters without padding. This changes the object, so it has to run
  // before install_settings, which stores a const one.
  if (token.empty()) token = base64url(random_bytes(32));
  return token;
}

std::filesystem::path Settings::ensure_browsers_path() const {
  auto existing = platform::getenv_str(kBrowsersPathVariable);
  // A variable that is set but empty counts as missing.
  if (existing && !existing->empty()) return platform::path_from_utf8(*existing);
  // The folder comes first: if creating it throws, the variable stays unset. Once it is set, later
  // calls return through the branch above.
  std::filesystem::create_directories(browsers_dir);
  platform::setenv_str(kBrowsersPathVariable, platform::path_to_utf8(browsers_dir));
  return browsers_dir;
}

const Settings& process_settings() {
  std::lock_guard lock(settings_mutex);
  // The reference outlives the lock. A caller that keeps it across install_settings goes on
  // reading the earlier values.
  return *current();
}

void install_settings(Settings s) {
  std::lock_guard lock(settings_mutex);
  // Earlier objects stay alive: references handed out by process_settings() must not dangle.
  static std::vector<std::shared_ptr<const Settings>> retired;
  // Must come before the assignment below, which would otherwise drop the last owner of the old
  // object.
  retired.push_back(current());
  current() = std::make_shared<const Settings>(std::move(s));
}

}  // namespace vl
