#include "browser/page.hpp"

#include <algorithm>
#include <future>

#include "browser/core.hpp"
#include "browser/errors.hpp"
#include "browser/input.hpp"
#include "browser/message.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "platform/system.hpp"

namespace vl::browser {

using detail::json;

namespace {

std::string ms(Millis m) {
  return std::to_string(m.count()) + "ms";
}

}  // namespace

// ----- FileChooser -----------------------------------------------------------------------------

FileChooser::FileChooser(std::shared_ptr<detail::Core> core, std::string session,
                         int backend_node_id, bool multiple)
    : core_(std::move(core)),
      session_(std::move(session)),
      backend_node_id_(backend_node_id),
      multiple_(multiple) {}

void FileChooser::set_files(const std::vector<std::filesystem::path>& files) const {
  core_->require_owner();
  json list = json::array();
  for (const auto& f : files) {
    if (!std::filesystem::is_regular_file(f)) {
      throw ElementError("File to choose does not exist: " + platform::path_to_utf8(f));
    }
    list.push_back(platform::path_to_utf8(std::filesystem::absolute(f)));
  }
  core_->call(session_, "DOM.setFileInputFiles",
              {{"files", list}, {"backendNodeId", backend_node_id_}});
}

// ----- Page ------------------------------------------------------------------------------------

Page::Page(std::shared_ptr<detail::Core> core, std::string target_id)
    : core_(std::move(core)), target_id_(std::move(target_id)) {}

bool Page::is_closed() const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->pages.find(target_id_);
  return !core_->connected() || it == core_->pages.end() || it->second->closed;
}

std::string Page::url() const {
  core_->require_owner();
  core_->live_page(target_id_);
  std::lock_guard lock(core_->mutex);
  auto f = core_->frames.find(target_id_);
  return f == core_->frames.end() ? std::string() : f->second.url;
}

std::string Page::title() const {
  const Json t = evaluate("() => document.title");
  return t.is_string() ? t.get<std::string>() : std::string();
}

NavigationResult Page::wait_for_document(const std::string& loader, WaitUntil until, Millis timeout,
                                         const std::string& what) {
  const std::string event(to_text(until));
  std::string reached;  // the loader that satisfied the wait
  const bool ok = core_->wait_until(
      [&] {
        auto p = core_->pages.find(target_id_);
        if (p == core_->pages.end() || p->second->closed) return true;
        auto f = core_->frames.find(target_id_);
        if (f == core_->frames.end()) return false;
        const auto& loaders = f->second.loaders;
        auto at = std::find(loaders.begin(), loaders.end(), loader);
        if (at == loaders.end()) return false;
        // A client-side redirect replaces the document: its newest successor counts.
        const std::string& latest = loaders.back();
        auto ev = f->second.lifecycle.find(latest);
        if (ev == f->second.lifecycle.end() || !ev->second.count(event)) return false;
        reached = latest;
        return true;
      },
      core_->deadline_after(timeout));
  core_->live_page(target_id_);
  if (!ok) {
    throw TimeoutError("Timeout " + ms(timeout) + " exceeded " + what + " (waiting for " + event +
                       ")");
  }
  std::lock_guard lock(core_->mutex);
  NavigationResult r;
  auto f = core_->frames.find(target_id_);
  if (f != core_->frames.end()) r.url = f->second.url;
  auto p = core_->pages.find(target_id_);
  if (p != core_->pages.end()) {
    auto s = p->second->document_status.find(reached);
    if (s != p->second->document_status.end()) r.status = s->second;
  }
  return r;
}

NavigationResult Page::navigate(std::string_view url, const NavigateOptions& options) {
  core_->require_owner();
  const std::string session = core_->page_session(target_id_);
  const std::string target(url);
  const auto res = core_->call(session, "Page.navigate", {{"url", target}}, options.timeout);
  if (auto err = res.value("errorText", std::string()); !err.empty()) {
    throw NavigationError("Navigation to " + target + " failed: " + err);
  }
  const std::string loader = res.value("loaderId", "");
  if (loader.empty()) return {this->url(), 0};  // same document: only the fragment changed
  return wait_for_document(loader, options.wait_until, options.timeout, "navigating to " + target);
}

NavigationResult Page::wait_for_navigation(const std::function<void()>& trigger,
                                           const NavigateOptions& options) {
  core_->require_owner();
  std::string before;
  {
    core_->live_page(target_id_);
    std::lock_guard lock(core_->mutex);
    auto f = core_->frames.find(target_id_);
    if (f != core_->frames.end() && !f->second.loaders.empty()) before = f->second.loaders.back();
  }
  trigger();
  std::string next;
  const bool started = core_->wait_until(
      [&] {
        auto p = core_->pages.find(target_id_);
        if (p == core_->pages.end() || p->second->closed) return true;
        auto f = core_->frames.find(target_id_);
        if (f == core_->frames.end() || f->second.loaders.empty()) return false;
        if (f->second.loaders.back() == before) return false;
        next = f->second.loaders.back();
        return true;
      },
      core_->deadline_after(options.timeout));
  core_->live_page(target_id_);
  if (!started)
    throw TimeoutError("Timeout " + ms(options.timeout) + " exceeded waiting for navigation");
  return wait_for_document(next, options.wait_until, options.timeout, "waiting for navigation");
}

NavigationResult Page::reload(const NavigateOptions& options) {
  const std::string session = core_->page_session(target_id_);
  return wait_for_navigation([&] { core_->call(session, "Page.reload"); }, options);
}

void Page::wait_for_load_state(WaitUntil state, Millis timeout) {
  core_->require_owner();
  std::string loader;
  {
    core_->live_page(target_id_);
    std::lock_guard lock(core_->mutex);
    auto f = core_->frames.find(target_id_);
    if (f != core_->frames.end() && !f->second.loaders.empty()) loader = f->second.loaders.back();
  }
  if (loader.empty()) return;
  wait_for_document(loader, state, timeout, "waiting for the page to load");
}

void Page::bring_to_front() {
  core_->require_owner();
  core_->call(core_->page_session(target_id_), "Page.bringToFront");
}

void Page::close(bool run_before_unload, Millis timeout) {
  core_->require_owner();
  if (is_closed()) return;
  const std::string session = core_->page_session(target_id_);
  try {
    if (run_before_unload) {
      core_->call(session, "Page.close", json::object(), timeout);
    } else {
      core_->call("", "Target.closeTarget", {{"targetId", target_id_}}, timeout);
    }
  } catch (const TargetClosedError&) {
    return;
  }
  const bool gone = core_->wait_until(
      [&] {
        auto p = core_->pages.find(target_id_);
        return p == core_->pages.end() || p->second->closed || !core_->connected();
      },
      core_->deadline_after(timeout));
  if (!gone) throw TimeoutError("Timeout " + ms(timeout) + " exceeded closing the page");
}

Frame Page::main_frame() const {
  return Frame(core_, target_id_, target_id_);
}

std::vector<Frame> Page::frames() const {
  core_->require_owner();
  core_->live_page(target_id_);
  std::vector<std::string> order;
  {
    std::lock_guard lock(core_->mutex);
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> children;
    for (const auto& [id, f] : core_->frames) {
      if (f.page_id == target_id_ && id != target_id_)
        children[f.parent_id].emplace_back(f.seq, id);
    }
    std::vector<std::string> stack = {target_id_};
    while (!stack.empty()) {
      const std::string id = stack.back();
      stack.pop_back();
      order.push_back(id);
      auto kids = children.find(id);
      if (kids == children.end()) continue;
      std::sort(kids->second.begin(), kids->second.end());
      for (auto k = kids->second.rbegin(); k != kids->second.rend(); ++k) {
        stack.push_back(k->second);
      }
    }
  }
  std::vector<Frame> out;
  for (const auto& id : order) out.emplace_back(core_, target_id_, id);
  return out;
}

std::optional<Frame> Page::frame_by_name(std::string_view name) const {
  for (auto& f : frames()) {
    if (f.name() == name) return f;
  }
  return std::nullopt;
}

std::optional<Frame> Page::frame_by_name_prefix(std::string_view prefix) const {
  for (auto& f : frames()) {
    if (f.name().starts_with(prefix)) return f;
  }
  return std::nullopt;
}

Frame Page::wait_for_frame(std::string_view name, bool prefix, Millis timeout) const {
  core_->require_owner();
  std::string found;
  const bool ok = core_->wait_until(
      [&] {
        auto p = core_->pages.find(target_id_);
        if (p == core_->pages.end() || p->second->closed) return true;
        for (const auto& [id, f] : core_->frames) {
          if (f.page_id != target_id_) continue;
          if (prefix ? f.name.starts_with(name) : f.name == name) {
            found = id;
            return true;
          }
        }
        return false;
      },
      core_->deadline_after(timeout));
  core_->live_page(target_id_);
  if (!ok) {
    throw TimeoutError("Timeout " + ms(timeout) + " exceeded waiting for frame " +
                       (prefix ? "named like '" : "named '") + std::string(name) + "'");
  }
  return Frame(core_, target_id_, found);
}

Locator Page::locator(std::string_view selector) const {
  return main_frame().locator(selector);
}

Json Page::evaluate(std::string_view function, const Json& args, Millis timeout) const {
  return main_frame().evaluate(function, args, timeout);
}

Json Page::evaluate(std::string_view function) const {
  return main_frame().evaluate(function);
}

std::string Page::content(Millis timeout) const {
  return main_frame().content(timeout);
}

FetchResult Page::fetch(std::string_view url, const FetchOptions& options) const {
  return main_frame().fetch(url, options);
}

// ----- input -----------------------------------------------------------------------------------

namespace {

void dispatch_key(detail::Core& core, const std::string& session, const detail::KeyDef& k,
                  int modifiers, bool with_text) {
  json down = {{"type", with_text && !k.text.empty() ? "keyDown" : "rawKeyDown"},
               {"key", k.key},
               {"code", k.code},
               {"windowsVirtualKeyCode", k.key_code},
               {"modifiers", modifiers}};
  if (with_text && !k.text.empty()) {
    down["text"] = k.text;
    down["unmodifiedText"] = k.text;
  }
  core.call(session, "Input.dispatchKeyEvent", down);
  core.call(session, "Input.dispatchKeyEvent",
            {{"type", "keyUp"},
             {"key", k.key},
             {"code", k.code},
             {"windowsVirtualKeyCode", k.key_code},
             {"modifiers", modifiers}});
}

}  // namespace

void Page::type_text(std::string_view text, Millis delay) {
  core_->require_owner();
  const std::string session = core_->page_session(target_id_);
  bool first = true;
  for (const auto& cp : detail::code_points(text)) {
    if (!first && delay.count() > 0) vl::clock()->sleep_for(delay);
    first = false;
    if (cp == "\n" || cp == "\r") {
      dispatch_key(*core_, session, *detail::key_definition("Enter"), 0, true);
    } else if (cp == "\t") {
      dispatch_key(*core_, session, *detail::key_definition("Tab"), 0, true);
    } else if (auto def = cp.size() == 1 ? detail::key_definition(cp) : std::nullopt) {
      dispatch_key(*core_, session, *def, 0, true);
    } else {
      // Hangul and every other non-ASCII character arrive as committed text, as from an IME.
      core_->call(session, "Input.insertText", {{"text", cp}});
    }
  }
}

void Page::press(std::string_view key) {
  core_->require_owner();
  const std::string session = core_->page_session(target_id_);
  const auto chord = detail::parse_chord(key);
  int held = 0;
  for (const auto& m : chord.modifiers) {
    held |= m.key == "Alt" ? 1 : m.key == "Control" ? 2 : m.key == "Meta" ? 4 : 8;
    core_->call(session, "Input.dispatchKeyEvent",
                {{"type", "rawKeyDown"},
                 {"key", m.key},
                 {"code", m.code},
                 {"windowsVirtualKeyCode", m.key_code},
                 {"modifiers", held}});
  }
  const bool text = (chord.modifier_mask & (1 | 2 | 4)) == 0;
  dispatch_key(*core_, session, chord.key, chord.modifier_mask, text);
  for (auto m = chord.modifiers.rbegin(); m != chord.modifiers.rend(); ++m) {
    held &= ~(m->key == "Alt" ? 1 : m->key == "Control" ? 2 : m->key == "Meta" ? 4 : 8);
    core_->call(session, "Input.dispatchKeyEvent",
                {{"type", "keyUp"},
                 {"key", m->key},
                 {"code", m->code},
                 {"windowsVirtualKeyCode", m->key_code},
                 {"modifiers", held}});
  }
}

void Page::insert_text(std::string_view text) {
  core_->require_owner();
  core_->call(core_->page_session(target_id_), "Input.insertText", {{"text", std::string(text)}});
}

void Page::mouse_click(double x, double y, int click_count) {
  core_->require_owner();
  if (click_count < 1 || click_count > 3) throw ElementError("Click count must be 1 to 3");
  const std::string session = core_->page_session(target_id_);
  core_->call(session, "Input.dispatchMouseEvent",
              {{"type", "mouseMoved"}, {"x", x}, {"y", y}, {"button", "none"}});
  // Each press carries its running count, so a triple click selects a line as a user's would.
  for (int i = 1; i <= click_count; ++i) {
    core_->call(session, "Input.dispatchMouseEvent",
                {{"type", "mousePressed"},
                 {"x", x},
                 {"y", y},
                 {"button", "left"},
                 {"buttons", 1},
                 {"clickCount", i}});
    core_->call(session, "Input.dispatchMouseEvent",
                {{"type", "mouseReleased"},
                 {"x", x},
                 {"y", y},
                 {"button", "left"},
                 {"buttons", 0},
                 {"clickCount", i}});
  }
}

std::string Page::screenshot(Millis timeout) {
  core_->require_owner();
  const auto res = core_->call(core_->page_session(target_id_), "Page.captureScreenshot",
                               {{"format", "png"}}, timeout);
  return vl::base64_decode(res.value("data", ""));
}

// ----- dialogs and file choosers ---------------------------------------------------------------

void Page::set_dialog_response(bool accept, std::string prompt_text) {
  auto p = core_->live_page(target_id_);
  std::lock_guard lock(core_->mutex);
  p->accept_dialogs = accept;
  p->prompt_text = std::move(prompt_text);
}

std::vector<Dialog> Page::dialogs() const {
  std::lock_guard lock(core_->mutex);
  auto it = core_->pages.find(target_id_);
  return it == core_->pages.end() ? std::vector<Dialog>{} : it->second->dialogs;
}

FileChooser Page::wait_for_file_chooser(const std::function<void()>& trigger, Millis timeout) {
  core_->require_owner();
  auto page = core_->live_page(target_id_);
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(core_->mutex);
    page->choosers.clear();
    for (const auto& [sid, s] : core_->sessions) {
      if (s.page_id == target_id_) sessions.push_back(sid);
    }
  }
  for (const auto& s : sessions) {
    core_->call(s, "Page.setInterceptFileChooserDialog", {{"enabled", true}});
  }
  struct Restore {
    detail::Core& core;
    const std::vector<std::string>& sessions;
    ~Restore() {
      for (const auto& s : sessions) {
        core.send(s, "Page.setInterceptFileChooserDialog", {{"enabled", false}});
      }
    }
  } restore{*core_, sessions};
  trigger();
  const bool got = core_->wait_until([&] { return !page->choosers.empty() || page->closed; },
                                     core_->deadline_after(timeout));
  core_->live_page(target_id_);
  if (!got) throw TimeoutError("Timeout " + ms(timeout) + " exceeded waiting for a file chooser");
  std::lock_guard lock(core_->mutex);
  const auto ev = page->choosers.front();
  page->choosers.pop_front();
  return FileChooser(core_, ev.session, ev.backend_node_id, ev.multiple);
}

// ----- network ---------------------------------------------------------------------------------

std::vector<RequestRecord> Page::requests(std::string_view url_part) const {
  std::lock_guard lock(core_->mutex);
  std::vector<RequestRecord> out;
  auto it = core_->pages.find(target_id_);
  if (it == core_->pages.end()) return out;
  for (const auto& key : it->second->request_order) {
    const auto& r = it->second->requests.at(key);
    if (url_part.empty() || r.url.find(url_part) != std::string::npos) out.push_back(r);
  }
  return out;
}

int Page::pending_requests(std::string_view url_part) const {
  int n = 0;
  for (const auto& r : requests(url_part)) {
    if (r.state == RequestRecord::State::pending) ++n;
  }
  return n;
}

void Page::clear_requests() {
  std::lock_guard lock(core_->mutex);
  auto it = core_->pages.find(target_id_);
  if (it == core_->pages.end()) return;
  it->second->requests.clear();
  it->second->request_order.clear();
}

std::string Page::response_body(const RequestRecord& request) {
  core_->require_owner();
  core_->live_page(target_id_);
  const auto bar = request.key.find('|');
  if (bar == std::string::npos) throw BrowserError("Not a request of this page");
  const auto res = core_->call(request.key.substr(0, bar), "Network.getResponseBody",
                               {{"requestId", request.key.substr(bar + 1)}});
  std::string body = res.value("body", "");
  return res.value("base64Encoded", false) ? vl::base64_decode(body) : body;
}

// ----- window ----------------------------------------------------------------------------------

int Page::window_id() {
  core_->require_owner();
  core_->live_page(target_id_);
  const auto res = core_->call("", "Browser.getWindowForTarget", {{"targetId", target_id_}});
  return res.value("windowId", 0);
}

WindowBounds Page::window_bounds() {
  core_->require_owner();
  core_->live_page(target_id_);
  const auto res = core_->call("", "Browser.getWindowForTarget", {{"targetId", target_id_}});
  const json b = res.value("bounds", json::object());
  return {b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0),
          from_text<WindowState>(b.value("windowState", "normal")).value_or(WindowState::normal)};
}

void Page::set_window_state(WindowState state) {
  const int id = window_id();
  core_->call("", "Browser.setWindowBounds",
              {{"windowId", id}, {"bounds", {{"windowState", to_text(state)}}}});
}

void Page::set_window_bounds(int left, int top, int width, int height) {
  const int id = window_id();
  core_->call("", "Browser.setWindowBounds",
              {{"windowId", id},
               {"bounds", {{"left", left}, {"top", top}, {"width", width}, {"height", height}}}});
}

std::optional<Viewport> Page::viewport() const {
  auto p = core_->live_page(target_id_);
  std::lock_guard lock(core_->mutex);
  return p->options.viewport;
}

void Page::set_page_scale(double scale) {
  core_->require_owner();
  auto p = core_->live_page(target_id_);
  Viewport v;
  {
    std::lock_guard lock(core_->mutex);
    v = p->options.viewport.value_or(Viewport{});
  }
  core_->call(p->session, "Emulation.setDeviceMetricsOverride",
              {{"width", v.width},
               {"height", v.height},
               {"deviceScaleFactor", 0},
               {"mobile", false},
               {"scale", scale}});
}

void Page::emulate(const PageOptions& options) {
  core_->require_owner();
  auto p = core_->live_page(target_id_);
  std::vector<std::string> sessions;
  {
    std::lock_guard lock(core_->mutex);
    p->options = options;
    for (const auto& [sid, s] : core_->sessions) {
      if (s.page_id == target_id_) sessions.push_back(sid);
    }
  }
  if (!options.viewport) core_->call(p->session, "Emulation.clearDeviceMetricsOverride");
  for (const auto& sid : sessions) {
    const bool top = sid == p->session;
    int expected = (top && options.viewport ? 1 : 0) + (options.locale.empty() ? 0 : 2) +
                   (options.timezone.empty() ? 0 : 1);
    if (expected == 0) continue;
    struct Tally {
      std::mutex m;
      int left;
      std::string error;
      std::promise<std::string> done;
    };
    auto tally = std::make_shared<Tally>();
    tally->left = expected;
    auto fut = tally->done.get_future();
    core_->apply_emulation(sid, options, top, [tally](detail::Reply& r) {
      std::lock_guard lock(tally->m);
      if (r.kind != detail::Reply::Kind::ok && tally->error.empty()) tally->error = r.error;
      if (--tally->left == 0) tally->done.set_value(tally->error);
    });
    if (fut.wait_for(core_->options().call_timeout) != std::future_status::ready) {
      throw TimeoutError("Timeout exceeded setting the page's emulation");
    }
    if (auto err = fut.get(); !err.empty()) throw BrowserError("Emulation refused: " + err);
  }
}

}  // namespace vl::browser
