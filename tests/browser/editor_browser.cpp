/*
 * Starts a fixture site under three host names, then a browser on a temporary profile whose
 * resolver argument leads to that site.
 */
#include "editor_browser.hpp"

#include <algorithm>

#include "browser_env.hpp"

namespace vl::test {

EditorBrowser::EditorBrowser() {
  FixtureSite::Options o;
  o.hosts = {{"main", "blog.vl.test"}, {"login", "nid.vl.test"}, {"mobile", "m.blog.vl.test"}};
  site = std::make_unique<FixtureSite>(o);
  profile = std::make_unique<TempDir>("vl-editor-profile");
  auto launch = private_launch_options(profile->path());
  // Only this site's names: the shared site's rule would shadow them.
  std::erase_if(launch.extra_args,
                [](const std::string& a) { return a.starts_with("--host-resolver-rules="); });
  launch.extra_args.push_back(site->resolver_argument());
  browser = browser::Browser::launch(launch);
}

EditorBrowser::~EditorBrowser() {
  // The browser ends first, while the profile folder and the site it uses still exist.
  browser.reset();
  profile.reset();
  site.reset();
}

}  // namespace vl::test
