#pragma once
// One browser, one virtual screen and one fixture site for the whole test program, started on
// first use (tests without a browser pay nothing) and ended after the last test.
#include <filesystem>

#include "browser/browser.hpp"
#include "support/fixture_site.hpp"

namespace vl::test {

browser::Browser& shared_browser();
FixtureSite& site();
// Development runs may set VL_BROWSER_HEADLESS; tests of real windows skip then.
bool headless();
// Options for a private browser with its own profile (tests that end their browser).
browser::LaunchOptions private_launch_options(const std::filesystem::path& profile);

// A new page of the shared browser, closed when the test ends.
class TestPage {
 public:
  TestPage();
  ~TestPage();
  browser::Page& operator*() { return page_; }
  browser::Page* operator->() { return &page_; }

 private:
  browser::Page page_;
};

}  // namespace vl::test
