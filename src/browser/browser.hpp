#pragma once
// The browser layer's entry point: one Chrome, Edge or Chromium driven over the DevTools pipe
// (--remote-debugging-pipe), with a persistent profile folder. Every call must come from the
// thread that launched it; only close_now() may be called from anywhere.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/errors.hpp"
#include "browser/frame.hpp"
#include "browser/launch.hpp"
#include "browser/locator.hpp"
#include "browser/page.hpp"
#include "browser/types.hpp"

namespace vl::browser {

struct BrowserInfo {
  Channel channel = Channel::custom;
  std::filesystem::path executable;
  std::string product;  // "Chrome/156.0…"
  std::filesystem::path profile_dir;
  bool headless = false;
  bool sandbox = true;
  long pid = -1;
};

class Browser {
 public:
  // Throws LaunchError when no executable is found or the browser does not come up.
  static std::unique_ptr<Browser> launch(const LaunchOptions& options);
  ~Browser();  // close()
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  const BrowserInfo& info() const { return info_; }
  bool connected() const;

  // Orderly end: the browser writes its profile (cookies) and exits; killed after `timeout`.
  void close(Millis timeout = Millis(10000));
  // Emergency end from any thread: kills the process this object started, by its id.
  void close_now() noexcept;

  // A new tab at about:blank with the launch's page options (or `options`) already applied.
  Page new_page(const std::optional<PageOptions>& options = std::nullopt);
  std::vector<Page> pages();

  // Runs before every step of browser work (each call, and between the steps of an action such
  // as the checks and the press of a click). A guard that throws stops the work before anything
  // more reaches the browser: an owner cancels work its caller has given up on this way.
  void set_step_guard(std::function<void()> guard);

  // Every cookie of the profile, without values.
  std::vector<Cookie> cookies();
  void clear_cookies();

 private:
  explicit Browser(std::shared_ptr<detail::Core> core, BrowserInfo info);
  std::shared_ptr<detail::Core> core_;
  BrowserInfo info_;
  bool closed_ = false;
};

}  // namespace vl::browser
