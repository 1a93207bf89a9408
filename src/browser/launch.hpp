#pragma once
// Which browser to start and how: executable discovery per platform, the engine's override, the
// profile folder and the command line for a DevTools pipe (no debugging port is ever opened).
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/types.hpp"
#include "core/enum_text.hpp"

namespace vl {
struct Settings;
}

namespace vl::browser {

enum class Channel { chrome, msedge, chromium, custom };

enum class HostOs { posix, windows };
HostOs host_os();

// Where a channel's browser is usually found: commands looked up on PATH, then fixed paths
// (Windows paths name folders as %VARIABLE%).
struct Candidate {
  Channel channel;
  std::vector<std::string> commands;
  std::vector<std::string> paths;
};
const std::vector<Candidate>& executable_candidates(HostOs os);

// Replaces %NAME% by lookup(NAME); nullopt when a variable is unset or empty.
std::optional<std::string> expand_variables(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup);

struct LaunchOptions {
  std::filesystem::path executable;  // when set, used as it is
  std::vector<Channel> channels = {Channel::chrome, Channel::msedge, Channel::chromium};
  std::filesystem::path profile_dir;  // persistent; created when missing
  bool headless = false;
  enum class Sandbox { automatic, on, off };
  Sandbox sandbox = Sandbox::automatic;  // automatic: off only when running as root
  std::vector<std::string> extra_args;
  PageOptions page;
  std::chrono::milliseconds launch_timeout{30000};
  std::chrono::milliseconds call_timeout{30000};  // one protocol command
};

// The engine's settings: the executable override and, in development builds only, headless.
LaunchOptions launch_options_from(const Settings& settings, std::filesystem::path profile_dir);

struct FoundExecutable {
  Channel channel;
  std::filesystem::path path;
};
// The override when set (if it exists), else the first channel of `options.channels` installed.
std::optional<FoundExecutable> find_executable(const LaunchOptions& options);

bool sandbox_off(const LaunchOptions& options);
// The browser's command line without the program.
std::vector<std::string> launch_arguments(const LaunchOptions& options);

}  // namespace vl::browser

VL_ENUM_TEXT(vl::browser::Channel, {vl::browser::Channel::chrome, "chrome"},
             {vl::browser::Channel::msedge, "msedge"}, {vl::browser::Channel::chromium, "chromium"},
             {vl::browser::Channel::custom, "custom"});
