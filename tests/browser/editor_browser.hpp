#pragma once
// The blog service's host layout on a fixture site of its own, with a browser that reaches it:
// the stand-in editor, its publish layer and the blog pages live there. One per test suite.
#include <memory>

#include "browser/browser.hpp"
#include "support/fixture_site.hpp"
#include "support/temp_dir.hpp"

namespace vl::test {

struct EditorBrowser {
  EditorBrowser();
  ~EditorBrowser();

  std::unique_ptr<FixtureSite> site;
  std::unique_ptr<TempDir> profile;
  std::unique_ptr<browser::Browser> browser;
};

}  // namespace vl::test
