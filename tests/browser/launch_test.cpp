/*
 * Checks how the browser launcher picks its program and command line, and how it fails, mostly
 * without starting a browser. The first tests build LaunchOptions by hand or from Settings and
 * look at the resulting switches and fields. The next ones follow the path from the per-platform
 * candidate table through variable expansion to the executable found on this machine. The last two
 * call Browser::launch with a missing program and with one that ends at once, and both must end in
 * a LaunchError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "browser/browser.hpp"
#include "core/config.hpp"
#include "platform/programs.hpp"
#include "support/temp_dir.hpp"

namespace vl::browser {
namespace {

// Compares whole arguments, so "--headless" would not match "--headless=new".
bool has(const std::vector<std::string>& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

TEST(LaunchArguments, UseThePipeAProfileAndTheClosedNetworkSwitches) {
  LaunchOptions o;
  o.profile_dir = "/tmp/profile-x";
  o.sandbox = LaunchOptions::Sandbox::on;
  const auto args = launch_arguments(o);
  for (const char* a :
       {"--remote-debugging-pipe", "--user-data-dir=/tmp/profile-x", "--no-first-run",
        "--no-default-browser-check", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--password-store=basic",
        "--disable-features=Translate,MediaRouter"}) {
    EXPECT_TRUE(has(args, a)) << a;
  }
  EXPECT_FALSE(has(args, "--no-sandbox"));
  EXPECT_FALSE(has(args, "--headless"));
  EXPECT_EQ(args.back(), "about:blank");
  // A substring search, so the port switch is caught with or without a value such as "=0".
  for (const auto& a : args) EXPECT_EQ(a.find("remote-debugging-port"), std::string::npos);
}

TEST(LaunchArguments, SandboxOffAsRootOrWhenAskedAndFeatureListsMerged) {
  LaunchOptions o;
  o.profile_dir = "/p";
  o.sandbox = LaunchOptions::Sandbox::off;
  o.headless = true;
  // Chromium takes only the last of several --disable-features switches, so a second one would
  // drop the built-in list. The caller's Foo is therefore joined behind Translate,MediaRouter in a
  // single switch, while the blink switch has another prefix and passes through unchanged.
  o.extra_args = {"--disable-features=Foo", "--disable-blink-features=AutomationControlled"};
  const auto args = launch_arguments(o);
  EXPECT_TRUE(has(args, "--no-sandbox"));
  EXPECT_TRUE(has(args, "--headless"));
  EXPECT_TRUE(has(args, "--disable-features=Translate,MediaRouter,Foo"));
  EXPECT_TRUE(has(args, "--disable-blink-features=AutomationControlled"));
  EXPECT_EQ(
      std::count_if(args.begin(), args.end(),
                    [](const std::string& a) { return a.starts_with("--disable-features="); }),
      1);
  o.sandbox = LaunchOptions::Sandbox::automatic;
  // The answer for automatic depends on the user running the test, so the expectation is computed
  // here.
  EXPECT_EQ(sandbox_off(o), platform::running_as_root());
}

TEST(LaunchOptionsFromSettings, HonourTheExecutableOverrideAndHeadlessOnlyInDevelopment) {
  Settings s;
  s.browser_executable = "/opt/custom/chrome";
  s.browser_headless = true;
  const auto o = launch_options_from(s, "/data/browser/naver");
  EXPECT_EQ(o.executable, "/opt/custom/chrome");
  EXPECT_EQ(o.profile_dir, "/data/browser/naver");
  // The settings ask for headless, but a packaged build ignores that and keeps its window.
  EXPECT_EQ(o.headless, !kPackagedBuild);
  EXPECT_FALSE(LaunchOptions{}.headless);
}

TEST(ExecutableCandidates, CoverChromeEdgeAndChromiumPerPlatform) {
  for (HostOs os : {HostOs::posix, HostOs::windows}) {
    const auto& c = executable_candidates(os);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].channel, Channel::chrome);
    EXPECT_EQ(c[1].channel, Channel::msedge);
    EXPECT_EQ(c[2].channel, Channel::chromium);
  }
  const auto& win = executable_candidates(HostOs::windows);
  EXPECT_EQ(win[1].paths[0], "%ProgramFiles(x86)%\\Microsoft\\Edge\\Application\\msedge.exe");
}

TEST(ExecutableCandidates, ExpandFolderVariables) {
  // Gives the three outcomes of a lookup: a value, a variable that is set but blank, and an unset
  // one. The last two both discard the whole path.
  auto lookup = [](const std::string& n) -> std::optional<std::string> {
    if (n == "ProgramFiles(x86)") return "C:\\Program Files (x86)";
    if (n == "EMPTY") return "";
    return std::nullopt;
  };
  EXPECT_EQ(expand_variables("%ProgramFiles(x86)%\\Edge\\msedge.exe", lookup),
            "C:\\Program Files (x86)\\Edge\\msedge.exe");
  EXPECT_EQ(expand_variables("/usr/bin/chromium", lookup), "/usr/bin/chromium");
  EXPECT_EQ(expand_variables("%MISSING%\\x", lookup), std::nullopt);
  EXPECT_EQ(expand_variables("%EMPTY%\\x", lookup), std::nullopt);
}

TEST(FindExecutable, TheOverrideWinsAndAMissingOneIsNotReplaced) {
  LaunchOptions o;
  o.executable = "/nonexistent/chrome";
  EXPECT_EQ(find_executable(o), std::nullopt);
  o.executable.clear();
  o.channels = {Channel::chromium};
  const auto found = find_executable(o);
  ASSERT_TRUE(found) << "Debian's chromium is installed by scripts/install-deps";
  EXPECT_EQ(found->channel, Channel::chromium);
}

TEST(Launch, FailsWithALaunchErrorWhenTheExecutableIsMissing) {
  test::TempDir dir;
  LaunchOptions o;
  o.executable = dir.path() / "no-browser";
  o.profile_dir = dir.path() / "profile";
  try {
    Browser::launch(o);
    FAIL() << "launched";
  } catch (const LaunchError& e) {
    EXPECT_NE(std::string(e.what()).find("not found"), std::string::npos);
  }
}

TEST(Launch, FailsQuicklyWhenTheProgramEndsWithoutAnswering) {
  test::TempDir dir;
  // The standard `false` command exits at once and never speaks over the debugging pipe, so launch
  // has to notice the exit instead of waiting for an answer.
  auto f = platform::find_on_path("false");
  ASSERT_TRUE(f);
  LaunchOptions o;
  o.executable = *f;
  o.profile_dir = dir.path() / "profile";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Browser::launch(o), LaunchError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace vl::browser
