/*
 * Drives one browser tab by sending DevTools commands through the shared Core and waiting on the
 * state Core gathers about the page. The target id serves also as the main frame's id, so frame
 * lookups and the reading methods start from it. Waits for documents, frames and file choosers
 * follow one pattern: the predicate also returns true once the page has closed, and require_page
 * right after the wait deals with that before a time-out is considered. Methods that take a
 * trigger prepare first, since the awaited event may happen before the trigger returns.
 */
#include "browser/page.hpp"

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

// ----- FileChooser -----------------------------------------------------------------------------

FileChooser::FileChooser(std::shared_ptr<detail::Core> core, std::string session,
                         int backend_node_id, bool multiple)
    : core_(std::move(core)),
      session_(std::move(session)),
      backend_node_id_(backend_node_id),
      multiple_(multiple) {}

// Checks every file before the one call is sent, so a missing file throws and leaves the input as
// it was. Paths are made absolute because the browser is another process and need not share this
// one's working directory.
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
  return !core_->connected() || core_->page_closed(target_id_);
}

std::string Page::url() const {
  core_->require_owner();
  core_->require_page(target_id_);
  const auto f = core_->frame(target_id_);
  return f ? f->url : std::string();
}

std::string Page::title() const {
  const Json t = evaluate("() => document.title");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// Waits until the document started by `loader`, or the newest one that replaced it, reaches
// `until`. If a script on document A redirects to B, the wait goes on until B reaches the event,
// and the status is B's. The status is 0 when none is known.
NavigationResult Page::wait_for_document(const std::string& loader, WaitUntil until, Millis timeout,
                                         const std::string& what) {
  const std::string event(to_text(until));
  std::string reached;  // the loader that satisfied the wait
  const bool ok = core_->wait_until(
      [&](const detail::Core::View& v) {
        if (v.page_closed(target_id_)) return true;
        // Comes first because latest_loader may still name the previous page, whose load event has
        // long fired; it also ensures that frame() below has a value to dereference.
        if (!v.has_document(target_id_, loader)) return false;
        // A client-side redirect replaces the document: its newest successor counts.
        const std::string latest = v.frame(target_id_)->latest_loader;
        if (!v.document_reached(target_id_, latest, event)) return false;
        reached = latest;
        return true;
      },
      core_->deadline_after(timeout));
  core_->require_page(target_id_);
  if (!ok) {
    throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded " + what + " (waiting for " +
                       event + ")");
  }
  NavigationResult r;
  if (const auto f = core_->frame(target_id_)) r.url = f->url;
  r.status = core_->document_status(target_id_, reached).value_or(0);
  return r;
}

// The browser answers with an error text, a loader id or, for a move within the document, neither.
// options.timeout bounds this call and then, anew, the wait for the document, so the two together
// can take twice as long.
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

// Notes the loader before running the trigger, so that a navigation already under way when
// trigger() returns is still seen as a change. Two waits follow, each with the full time-out: for
// a new loader, then for its document to reach the wanted event.
NavigationResult Page::wait_for_navigation(const std::function<void()>& trigger,
                                           const NavigateOptions& options) {
  core_->require_owner();
  core_->require_page(target_id_);
  const auto current = core_->frame(target_id_);
  const std::string before = current ? current->latest_loader : std::string();
  trigger();
  std::string next;
  const bool started = core_->wait_until(
      [&](const detail::Core::View& v) {
        if (v.page_closed(target_id_)) return true;
        const auto f = v.frame(target_id_);
        if (!f || f->latest_loader.empty() || f->latest_loader == before) return false;
        next = f->latest_loader;
        return true;
      },
      core_->deadline_after(options.timeout));
  core_->require_page(target_id_);
  if (!started)
    throw TimeoutError("Timeout " + detail::ms(options.timeout) +
                       " exceeded waiting for navigation");
  return wait_for_document(next, options.wait_until, options.timeout, "waiting for navigation");
}

NavigationResult Page::reload(const NavigateOptions& options) {
  const std::string session = core_->page_session(target_id_);
  return wait_for_navigation([&] { core_->call(session, "Page.reload"); }, options);
}

void Page::wait_for_load_state(WaitUntil state, Millis timeout) {
  core_->require_owner();
  core_->require_page(target_id_);
  const auto f = core_->frame(target_id_);
  if (!f || f->latest_loader.empty()) return;
  wait_for_document(f->latest_loader, state, timeout, "waiting for the page to load");
}

void Page::bring_to_front() {
  core_->require_owner();
  core_->call(core_->page_session(target_id_), "Page.bringToFront");
}

// Page.close lets the page's beforeunload handlers run, and one that keeps the page open ends in a
// TimeoutError; Target.closeTarget skips them. A reply does not yet mean that the page is gone,
// hence the wait afterwards, which a lost connection also ends.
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
    // The page may go before the reply arrives, which is the result asked for.
    return;
  }
  const bool gone = core_->wait_until(
      [&](const detail::Core::View& v) { return v.page_closed(target_id_) || !v.connected(); },
      core_->deadline_after(timeout));
  if (!gone) throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded closing the page");
}

Frame Page::main_frame() const {
  return Frame(core_, target_id_, target_id_);
}

// Walks the tree depth first from the main frame. If the main frame M has children A and B, and C
// sits under A, the result is M, A, C, B; children are pushed in reverse so that A is popped
// before B. A frame whose chain of parents does not reach the main frame is left out.
std::vector<Frame> Page::frames() const {
  core_->require_owner();
  core_->require_page(target_id_);
  // Children in the order the browser reported them, under their parent.
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& f : core_->page_frames(target_id_)) {
    if (f.id != target_id_) children[f.parent_id].push_back(f.id);
  }
  std::vector<Frame> out;
  std::vector<std::string> stack = {target_id_};
  while (!stack.empty()) {
    const std::string id = stack.back();
    stack.pop_back();
    out.emplace_back(core_, target_id_, id);
    auto kids = children.find(id);
    if (kids == children.end()) continue;
    stack.insert(stack.end(), kids->second.rbegin(), kids->second.rend());
  }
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

// Takes the first match in the recorded frame list, not in the tree order of frames(), so with
// several matches the two may differ. `found` stays empty when the page closed, so require_page
// must run before the Frame is built.
Frame Page::wait_for_frame(std::string_view name, bool prefix, Millis timeout) const {
  core_->require_owner();
  std::string found;
  const bool ok = core_->wait_until(
      [&](const detail::Core::View& v) {
        if (v.page_closed(target_id_)) return true;
        for (const auto& f : v.page_frames(target_id_)) {
          if (prefix ? f.name.starts_with(name) : f.name == name) {
            found = f.id;
            return true;
          }
        }
        return false;
      },
      core_->deadline_after(timeout));
  core_->require_page(target_id_);
  if (!ok) {
    throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded waiting for frame " +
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

// A keyDown with text makes the browser enter the character, while rawKeyDown only reports the
// key. A key with no text of its own, or one pressed as a shortcut, therefore goes out as
// rawKeyDown.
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

// Presses a key for each character that has one and inserts the rest as text: "a", a line feed and
// "한" become the a key, Enter and one insertText. The delay falls only between characters, so
// these three with 50 ms sleep twice, 100 ms in all.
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

// Holds the modifiers, presses the key, then lets go in reverse order. `held` is the bit mask of
// modifiers that are down: for Control then Shift it goes 2, 10, and on release 2, 0, so each
// modifier event reports the state it leaves behind.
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
  // Alt, Control or Meta (bits 1, 2 and 4) make the key a shortcut, so no text is sent and Control
  // with A does not type an a. Shift alone is 8, and 8 & 7 is 0, so its text stays.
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

// A count out of range throws before any event is sent. A count of 2 sends a move, then press and
// release with clickCount 1, then both again with clickCount 2.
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
  core_->set_dialog_response(target_id_, accept, std::move(prompt_text));
}

std::vector<Dialog> Page::dialogs() const {
  return core_->dialogs(target_id_);
}

// Interception makes the browser report the chooser instead of opening the system's dialog, so it
// must be on before the trigger runs. It is set on each session of the page because a frame with a
// session of its own can open a chooser too.
FileChooser Page::wait_for_file_chooser(const std::function<void()>& trigger, Millis timeout) {
  core_->require_owner();
  core_->require_page(target_id_);
  // A chooser left from earlier would satisfy the wait below at once and be returned in place of
  // the new one.
  core_->clear_choosers(target_id_);
  const std::vector<std::string> sessions = core_->page_sessions(target_id_);
  for (const auto& s : sessions) {
    core_->call(s, "Page.setInterceptFileChooserDialog", {{"enabled", true}});
  }
  // Turns interception off again however the function ends from here on, also when trigger()
  // throws. It refers to `sessions`, which must stay declared before it so as to be destroyed
  // after it.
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
  const bool got = core_->wait_until(
      [&](const detail::Core::View& v) {
        return v.chooser_opened(target_id_) || v.page_closed(target_id_);
      },
      core_->deadline_after(timeout));
  core_->require_page(target_id_);
  const auto ev = got ? core_->take_chooser(target_id_) : std::nullopt;
  if (!ev)
    throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded waiting for a file chooser");
  return FileChooser(core_, ev->session, ev->backend_node_id, ev->multiple);
}

// ----- network ---------------------------------------------------------------------------------

std::vector<RequestRecord> Page::requests(std::string_view url_part) const {
  return core_->requests(target_id_, url_part);
}

int Page::pending_requests(std::string_view url_part) const {
  int n = 0;
  for (const auto& r : requests(url_part)) {
    if (r.state == RequestRecord::State::pending) ++n;
  }
  return n;
}

void Page::clear_requests() {
  core_->clear_requests(target_id_);
}

// The key holds the session id and the request id joined by a bar: "S1|1000.5" asks session S1 for
// request 1000.5. It is cut at the first bar, so later ones stay in the request id. Bodies flagged
// base64Encoded are decoded to raw bytes.
std::string Page::response_body(const RequestRecord& request) {
  core_->require_owner();
  core_->require_page(target_id_);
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
  core_->require_page(target_id_);
  const auto res = core_->call("", "Browser.getWindowForTarget", {{"targetId", target_id_}});
  return res.value("windowId", 0);
}

// Numbers the reply lacks read as 0, and a missing or unknown window state reads as normal.
WindowBounds Page::window_bounds() {
  core_->require_owner();
  core_->require_page(target_id_);
  const auto res = core_->call("", "Browser.getWindowForTarget", {{"targetId", target_id_}});
  const json b = res.value("bounds", json::object());
  return {b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0),
          from_text<WindowState>(b.value("windowState", "normal")).value_or(WindowState::normal)};
}

// Sends the state alone, since the browser refuses a minimized, maximized or fullscreen state
// together with a position or size. The owner and page checks are made in window_id().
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
  return core_->page_options(target_id_).viewport;
}

// An override replaces the earlier one whole, so the size is sent again with the scale; without a
// stored viewport the size of a default Viewport is used. A deviceScaleFactor of 0 leaves the
// screen's own factor in force. The stored options, and so viewport(), do not change.
void Page::set_page_scale(double scale) {
  core_->require_owner();
  const Viewport v = core_->page_options(target_id_).viewport.value_or(Viewport{});
  core_->call(core_->page_session(target_id_), "Emulation.setDeviceMetricsOverride",
              {{"width", v.width},
               {"height", v.height},
               {"deviceScaleFactor", 0},
               {"mobile", false},
               {"scale", scale}});
}

// Applies the options session by session, waiting for one session's answers before going to the
// next. A refusal or time-out stops the loop: later sessions are not touched, while the stored
// options are already the new ones.
void Page::emulate(const PageOptions& options) {
  core_->require_owner();
  // Set first: a frame session that attaches from now on is set up with these options.
  core_->set_page_options(target_id_, options);
  const std::string session = core_->page_session(target_id_);
  const std::vector<std::string> sessions = core_->page_sessions(target_id_);
  // With no viewport the page follows its window, so an override left by an earlier emulate() or
  // set_page_scale() is removed.
  if (!options.viewport) core_->call(session, "Emulation.clearDeviceMetricsOverride");
  for (const auto& sid : sessions) {
    struct Outcome {
      std::mutex m;
      std::string error;
      std::promise<std::string> done;
    };
    // Shared with both callbacks, because replies may still arrive after a time-out has left this
    // function. It keeps the first error; an empty one means that nothing was refused.
    auto outcome = std::make_shared<Outcome>();
    auto answered = outcome->done.get_future();
    auto batch = std::make_shared<detail::ReplyBatch>(
        [outcome](detail::Reply& r) {
          std::lock_guard lock(outcome->m);
          if (r.kind != detail::Reply::Kind::ok && outcome->error.empty()) outcome->error = r.error;
        },
        [outcome] {
          std::lock_guard lock(outcome->m);
          outcome->done.set_value(outcome->error);
        });
    core_->apply_emulation(sid, options, sid == session, *batch);
    batch->seal();
    if (answered.wait_for(core_->options().call_timeout) != std::future_status::ready) {
      throw TimeoutError("Timeout exceeded setting the page's emulation");
    }
    if (auto err = answered.get(); !err.empty()) throw BrowserError("Emulation refused: " + err);
  }
}

}  // namespace vl::browser
