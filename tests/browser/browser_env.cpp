/*
 * Keeps one screen, fixture site, profile folder and browser for the whole test process, each
 * created on first use. A TestPage asks for the shared browser, whose launch options first see to
 * the screen and then start the site, because the browser needs the site's resolver argument on
 * its command line. After the last test a global environment takes everything down, browser first,
 * as it depends on the rest.
 */
#include "browser_env.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/config.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace vl::test {

namespace {

struct Shared {
  std::unique_ptr<Xvfb> xvfb;
  std::unique_ptr<FixtureSite> site;
  std::unique_ptr<TempDir> profile;
  std::unique_ptr<browser::Browser> browser;
};

Shared& shared() {
  // Created on the first call, so it does not depend on the order in which static objects are set
  // up.
  static Shared s;
  return s;
}

void ensure_screen() {
  if (!headless() && !shared().xvfb) shared().xvfb = Xvfb::start_if_needed();
}

class Environment : public ::testing::Environment {
 public:
  void TearDown() override {
    auto& s = shared();
    if (s.browser) s.browser->close();
    s.browser.reset();
    s.profile.reset();
    s.site.reset();
    s.xvfb.reset();
  }
};

// Registered before main() runs; GoogleTest takes ownership and deletes the object.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

bool headless() {
  static const bool h = load_settings_from_environment().browser_headless;
  return h;
}

FixtureSite& site() {
  if (!shared().site) shared().site = std::make_unique<FixtureSite>();
  return *shared().site;
}

browser::LaunchOptions private_launch_options(const std::filesystem::path& profile) {
  ensure_screen();
  browser::LaunchOptions o =
      browser::launch_options_from(load_settings_from_environment(), profile);
  o.extra_args.push_back(site().resolver_argument());
  return o;
}

browser::Browser& shared_browser() {
  auto& s = shared();
  if (!s.browser) {
    s.profile = std::make_unique<TempDir>("vl-browser-profile");
    s.browser = browser::Browser::launch(private_launch_options(s.profile->path()));
  }
  return *s.browser;
}

TestPage::TestPage() : page_(shared_browser().new_page()) {}

TestPage::~TestPage() {
  try {
    page_.close();
  } catch (const std::exception&) {
    // A test that ended its page (or browser) on purpose.
  }
}

}  // namespace vl::test
