#include "browser/browser.hpp"

#include "browser/core.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vl::browser {

namespace {
constexpr log::Logger browser_log("vellora.browser");
}

std::unique_ptr<Browser> Browser::launch(const LaunchOptions& options) {
  auto exe = find_executable(options);
  if (!exe) {
    if (!options.executable.empty()) {
      throw LaunchError("Browser executable not found: " +
                        platform::path_to_utf8(options.executable));
    }
    std::string channels;
    for (Channel c : options.channels) {
      if (!channels.empty()) channels += ", ";
      channels += to_text(c);
    }
    throw LaunchError("No browser executable found (" + channels + ")");
  }
  if (options.profile_dir.empty()) throw LaunchError("No profile folder given");
  std::error_code ec;
  std::filesystem::create_directories(options.profile_dir, ec);
  if (ec) throw LaunchError("The profile folder cannot be created: " + ec.message());

  auto core = std::make_shared<detail::Core>(options);
  core->start(*exe);
  BrowserInfo info;
  info.channel = exe->channel;
  info.executable = exe->path;
  info.product = core->product();
  info.profile_dir = options.profile_dir;
  info.headless = options.headless;
  info.sandbox = !sandbox_off(options);
  info.pid = core->pid();
  browser_log.info("브라우저 프로세스 시작",
                   {{"channel", to_text(info.channel)},
                    {"executable", platform::path_to_utf8(info.executable)},
                    {"product", info.product},
                    {"headless", info.headless},
                    {"sandbox", info.sandbox},
                    {"profile", platform::path_to_utf8(info.profile_dir)}});
  return std::unique_ptr<Browser>(new Browser(std::move(core), std::move(info)));
}

Browser::Browser(std::shared_ptr<detail::Core> core, BrowserInfo info)
    : core_(std::move(core)), info_(std::move(info)) {}

Browser::~Browser() {
  try {
    close();
  } catch (...) {
    // Ending must not throw; the process is killed by the core at worst.
  }
}

bool Browser::connected() const {
  return core_->connected();
}

void Browser::close(Millis timeout) {
  if (closed_) return;
  closed_ = true;
  core_->close(timeout);
}

void Browser::close_now() noexcept {
  core_->kill_now();
}

Page Browser::new_page(const std::optional<PageOptions>& options) {
  core_->require_owner();
  if (!core_->connected()) throw BrowserClosedError();
  const auto res = core_->call("", "Target.createTarget", {{"url", "about:blank"}});
  const std::string id = res.value("targetId", "");
  const auto deadline = core_->deadline_after(core_->options().call_timeout);
  const bool ready = core_->wait_until(
      [&](const detail::Core::View& v) { return !v.connected() || v.page_ready(id); }, deadline);
  if (!ready) throw TimeoutError("Timeout exceeded waiting for the new page to be ready");
  core_->require_page(id);
  if (auto error = core_->setup_error(id)) {
    throw BrowserError("The new page could not be set up: " + *error);
  }
  Page page(core_, id);
  if (options) page.emulate(*options);
  return page;
}

std::vector<Page> Browser::pages() {
  core_->require_owner();
  std::vector<Page> out;
  for (auto& id : core_->open_pages()) out.emplace_back(core_, std::move(id));
  return out;
}

void Browser::set_step_guard(std::function<void()> guard) {
  core_->require_owner();
  core_->set_step_guard(std::move(guard));
}

std::vector<Cookie> Browser::cookies() {
  core_->require_owner();
  // Values were dropped while the answer was parsed; they never reach this point.
  const auto res = core_->call("", "Storage.getCookies");
  std::vector<Cookie> out;
  for (const auto& c : res.value("cookies", detail::json::array())) {
    Cookie k;
    k.name = c.value("name", "");
    k.domain = c.value("domain", "");
    k.path = c.value("path", "");
    k.expires = c.value("expires", -1.0);
    k.session = c.value("session", k.expires <= 0);
    k.secure = c.value("secure", false);
    k.http_only = c.value("httpOnly", false);
    out.push_back(std::move(k));
  }
  return out;
}

void Browser::clear_cookies() {
  core_->require_owner();
  core_->call("", "Storage.clearCookies");
}

}  // namespace vl::browser
