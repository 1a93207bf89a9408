/*
 * Finds the browser program and builds its command line. Settings become LaunchOptions, which
 * find_executable and launch_arguments then read independently of each other, so the arguments do
 * not depend on which browser was found. Discovery walks the host's candidate table in the
 * caller's order of channels. Nothing here starts a process, and a missing browser is reported as
 * nullopt.
 */
#include "browser/launch.hpp"

#include "core/config.hpp"
#include "platform/programs.hpp"
#include "platform/system.hpp"

namespace vl::browser {

// Settled at compile time. The candidate table takes the system as a parameter instead, so both
// tables can be read on either platform.
HostOs host_os() {
#ifdef _WIN32
  return HostOs::windows;
#else
  return HostOs::posix;
#endif
}

// The order of channels in these tables carries no preference, as find_executable goes by the
// options. Within one entry, commands and paths are tried in the order listed. The tables are
// static, so the returned reference stays valid.
const std::vector<Candidate>& executable_candidates(HostOs os) {
  static const std::vector<Candidate> posix = {
      {Channel::chrome, {"google-chrome-stable", "google-chrome"}, {"/opt/google/chrome/chrome"}},
      {Channel::msedge,
       {"microsoft-edge-stable", "microsoft-edge"},
       {"/opt/microsoft/msedge/msedge"}},
      {Channel::chromium,
       {"chromium", "chromium-browser"},
       {"/usr/bin/chromium", "/usr/lib/chromium/chromium", "/snap/bin/chromium"}},
  };
  static const std::vector<Candidate> windows = {
      {Channel::chrome,
       {},
       {"%ProgramFiles%\\Google\\Chrome\\Application\\chrome.exe",
        "%ProgramFiles(x86)%\\Google\\Chrome\\Application\\chrome.exe",
        "%LOCALAPPDATA%\\Google\\Chrome\\Application\\chrome.exe"}},
      {Channel::msedge,
       {},
       {"%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe",
        "%ProgramFiles%\\Microsoft\\Edge\\Application\\msedge.exe",
        "%LOCALAPPDATA%\\Microsoft\\Edge\\Application\\msedge.exe"}},
      {Channel::chromium, {}, {"%LOCALAPPDATA%\\Chromium\\Application\\chrome.exe"}},
  };
  return os == HostOs::windows ? windows : posix;
}

// Copies the text piece by piece and replaces each closed pair of percent signs. A percent sign
// without a partner ends the loop and is kept as plain text.
std::optional<std::string> expand_variables(
    std::string_view text,
    const std::function<std::optional<std::string>(const std::string&)>& lookup) {
  std::string out;
  while (!text.empty()) {
    const auto open = text.find('%');
    if (open == std::string_view::npos) break;
    const auto close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(0, open));
    const auto value = lookup(std::string(text.substr(open + 1, close - open - 1)));
    // One unset variable drops the whole text. Leaving it blank would turn
    // "%LOCALAPPDATA%\Chromium" into "\Chromium", a different folder.
    if (!value || value->empty()) return std::nullopt;
    out += *value;
    // Scanning goes on after the closing sign, so percent signs inside a value are not expanded
    // again.
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

LaunchOptions launch_options_from(const Settings& settings, std::filesystem::path profile_dir) {
  LaunchOptions o;
  o.profile_dir = std::move(profile_dir);
  // An empty setting leaves the path empty, which makes find_executable search the channels.
  if (!settings.browser_executable.empty()) {
    o.executable = platform::path_from_utf8(settings.browser_executable);
  }
  o.headless = settings.browser_headless && !kPackagedBuild;
  return o;
}

std::optional<FoundExecutable> find_executable(const LaunchOptions& options) {
  if (!options.executable.empty()) {
    // An override that cannot be run ends the search; no installed browser is taken in its place.
    if (!platform::is_executable_file(options.executable)) return std::nullopt;
    return FoundExecutable{Channel::custom, options.executable};
  }
  const auto& candidates = executable_candidates(host_os());
  auto lookup = [](const std::string& name) { return platform::getenv_str(name); };
  // The caller's order decides: with {msedge, chrome}, Edge is taken when both are installed,
  // although the table lists Chrome first.
  for (Channel wanted : options.channels) {
    for (const auto& c : candidates) {
      if (c.channel != wanted) continue;
      for (const auto& command : c.commands) {
        if (auto p = platform::find_on_path(command)) return FoundExecutable{wanted, *p};
      }
      for (const auto& raw : c.paths) {
        auto expanded = expand_variables(raw, lookup);
        if (!expanded) continue;
        auto p = platform::path_from_utf8(*expanded);
        if (platform::is_executable_file(p)) return FoundExecutable{wanted, p};
      }
    }
  }
  return std::nullopt;
}

bool sandbox_off(const LaunchOptions& options) {
  switch (options.sandbox) {
    case LaunchOptions::Sandbox::on:
      return false;
    case LaunchOptions::Sandbox::off:
      return true;
    case LaunchOptions::Sandbox::automatic:
      return platform::running_as_root();
  }
  // Reached only by a value outside the enumeration, for which the sandbox stays on.
  return false;
}

std::vector<std::string> launch_arguments(const LaunchOptions& options) {
  std::string disabled_features = "Translate,MediaRouter";
  std::vector<std::string> extra;
  for (const auto& a : options.extra_args) {
    // The browser honours only the last --disable-features switch, so callers' lists are merged.
    constexpr std::string_view key = "--disable-features=";
    if (a.starts_with(key)) {
      // A switch with an empty list adds nothing, which avoids a trailing comma.
      // "--disable-features=Foo" makes the merged list "Translate,MediaRouter,Foo".
      if (a.size() > key.size()) disabled_features += "," + a.substr(key.size());
    } else {
      extra.push_back(a);
    }
  }
  std::vector<std::string> args = {
      "--remote-debugging-pipe",
      "--user-data-dir=" + platform::path_to_utf8(options.profile_dir),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-features=" + disabled_features,
      "--password-store=basic",
      // Pages keep running at full speed in background tabs and minimised windows.
      "--disable-background-timer-throttling",
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
  };
  if (sandbox_off(options)) args.push_back("--no-sandbox");
  if (options.headless) args.push_back("--headless");
  // Callers' switches follow the built-in ones, so where the browser takes the last of a repeated
  // switch, theirs wins.
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("about:blank");
  return args;
}

}  // namespace vl::browser
