/*
 * Finds elements by a list of selector steps and reads them or acts on them, waiting until they
 * are ready. A Locator holds no element: each call sends its steps to the page and resolves them
 * again, so it keeps working when the page redraws or navigates. Reads get their value back from
 * one engine call. Actions go through act, which fetches a handle to the first match, runs an
 * attempt on it, releases it and repeats while the attempt gives a reason to wait. The waiting
 * loops share the same backoff and measure against a single deadline.
 */
#include "browser/locator.hpp"

#include <algorithm>
#include <atomic>

#include "browser/core.hpp"
#include "browser/errors.hpp"
#include "browser/page.hpp"
#include "core/clock.hpp"
#include "platform/system.hpp"

namespace vl::browser {

using detail::json;

// A reference to an object in the page. The object id has meaning only in its session, and
// releasing needs the session and the group, so the three travel together.
struct Locator::Handle {
  std::string session;
  std::string object_id;
  std::string group;
};

namespace {

constexpr Millis kPolls[] = {Millis(0), Millis(20), Millis(50), Millis(100)};

// The waiting loops pass the attempt number plus one, so the pauses run 20, 50, 100 and then 100
// ms for each further try. The bound keeps the index inside the four entries.
Millis backoff(int attempt) {
  return attempt < 4 ? kPolls[attempt] : Millis(100);
}

// Gives at least 1 ms, so a call made at the deadline still gets a positive time limit. The cast
// cuts off fractions: 0.7 ms left becomes 0 and is raised to 1. Loops must therefore test the
// deadline themselves, because this value never says that time is up.
Millis left_until(detail::Clock::time_point deadline) {
  return std::max(Millis(1),
                  std::chrono::duration_cast<Millis>(deadline - vl::clock()->steady_now()));
}

// Each handle gets a group name of its own, such as "vl-1", so releasing one group cannot free an
// object that another handle still uses. The counter is atomic and shared by the whole process.
std::string next_group() {
  static std::atomic<int> n{0};
  return "vl-" + std::to_string(++n);
}

// A page error that says the selector itself is wrong ends the wait at once.
[[noreturn]] void rethrow_script_error(const EvaluationError& e) {
  const std::string m = e.what();
  if (m.find("Invalid selector") != std::string::npos ||
      m.find("Not a checkbox") != std::string::npos) {
    // Drops what stands before the first colon and space: "Error: Invalid selector: a[" becomes
    // "Invalid selector: a[".
    const auto colon = m.find(": ");
    throw ElementError(colon == std::string::npos ? m : m.substr(colon + 2));
  }
  // This throws a copy typed as a plain EvaluationError. A ContextLostError passed in would lose
  // its type, so callers catch that one in an earlier clause.
  throw e;
}

// Reads the first match. The found flag separates "no element yet", which the caller waits on,
// from an element whose value is null, which is an answer. The op strings are the keys of the
// table in the script, so the names the C++ readers pass must match them exactly.
constexpr std::string_view kRead = R"JS((steps, op, arg) => {
  const e = vl.resolve(steps)[0];
  if (!e) return {found: false};
  const read = {
    innerText: () => e.innerText,
    textContent: () => e.textContent,
    attribute: () => e.getAttribute(arg),
    inputValue: () => {
      if (!('value' in e) || !['INPUT', 'TEXTAREA', 'SELECT'].includes(e.tagName)) {
        throw new Error('Not an input, text area or select element');
      }
      return e.value;
    },
    checked: () => vl.checked(e),
    enabled: () => !vl.disabled(e),
  };
  return {found: true, value: read[op]()};
})JS";

// All three flags come from one script run, so they describe the same moment. The element is the
// receiver, this.
constexpr std::string_view kState = R"JS(function() {
  return {connected: this.isConnected, visible: vl.visible(this), enabled: !vl.disabled(this)};
})JS";

// Compares the element's box before and after two animation frames; any change in position or size
// means it is still moving. A page that is not visible may get no animation frames, so a 100 ms
// timer ends the wait there, and the over flag stops late frames from finishing it a second time.
constexpr std::string_view kStable = R"JS(async function() {
  const a = this.getBoundingClientRect();
  await new Promise((done) => {
    let over = false;
    const t = setTimeout(() => { over = true; done(); }, 100);
    if (document.visibilityState === 'visible') {
      requestAnimationFrame(() => requestAnimationFrame(() => {
        if (!over) { clearTimeout(t); done(); }
      }));
    }
  });
  const b = this.getBoundingClientRect();
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
})JS";

// Uses the first client rectangle because a link wrapped over two lines has a bounding box whose
// centre may lie outside the link. A rectangle at left 20 with width 100 gives x = 70. An empty
// rectangle gives null, unless force is set.
constexpr std::string_view kCenter = R"JS(function(force) {
  const rects = this.getClientRects();
  const r = rects.length ? rects[0] : this.getBoundingClientRect();
  if (!force && (r.width === 0 || r.height === 0)) return null;
  return {x: r.left + r.width / 2, y: r.top + r.height / 2};
})JS";

// Gives the point where an iframe's own viewport begins, inside border and padding. With left 100,
// a border of 2 and a padding of 5, x is 107.
constexpr std::string_view kContentBox = R"JS(function() {
  const r = this.getBoundingClientRect();
  const s = getComputedStyle(this);
  return {x: r.left + this.clientLeft + parseFloat(s.paddingLeft),
          y: r.top + this.clientTop + parseFloat(s.paddingTop)};
})JS";

// An empty string means the point lands on the element or something inside it, across shadow roots
// too; any other text describes what is in the way.
constexpr std::string_view kHit = R"JS(function(x, y) { return vl.hitTarget(this, x, y); })JS";

}  // namespace

Locator::Locator(Frame frame, std::vector<SelectorStep> steps, std::string description)
    : frame_(std::move(frame)), steps_(std::move(steps)), description_(std::move(description)) {}

// Works on a copy, so this locator stays as it was. The added steps search below the elements the
// existing steps match.
Locator Locator::locator(std::string_view selector) const {
  auto more = parse_selector(selector);
  auto steps = steps_;
  steps.insert(steps.end(), more.begin(), more.end());
  return Locator(frame_, std::move(steps),
                 description_ + ".locator('" + std::string(selector) + "')");
}

// The index is a step like any other, so steps added later search below that one element. It is
// not checked here: an index beyond the matches finds nothing, and waiting calls then keep
// waiting. Indexes 0 and -1 are shown as .first() and .last() in messages.
Locator Locator::nth(int index) const {
  auto steps = steps_;
  SelectorStep s;
  s.kind = SelectorStep::Kind::nth;
  s.index = index;
  steps.push_back(s);
  std::string d = description_;
  d += index == 0 ? ".first()" : index == -1 ? ".last()" : ".nth(" + std::to_string(index) + ")";
  return Locator(frame_, std::move(steps), std::move(d));
}

// The member names and the kind texts are what the engine's resolve and query read in the page, so
// both sides have to change together. The steps travel as data, which means quotes in a selector
// need no escaping.
Json Locator::steps_json() const {
  json out = json::array();
  for (const auto& s : steps_) {
    json step = {{"kind", to_text(s.kind)}};
    switch (s.kind) {
      case SelectorStep::Kind::css:
        step["value"] = s.value;
        break;
      case SelectorStep::Kind::text:
        step["value"] = s.value;
        step["exact"] = s.exact;
        break;
      case SelectorStep::Kind::nth:
        step["index"] = s.index;
        break;
    }
    out.push_back(std::move(step));
  }
  return out;
}

namespace {

// One evaluation of the engine in the frame, retried when a navigation swaps the document.
json engine_call(detail::Core& core, const Frame& frame, std::string_view body, const json& args,
                 Millis timeout) {
  const std::string fn = detail::with_engine(body);
  for (int attempt = 0;; ++attempt) {
    try {
      json r = core.call_function(frame.page_id(), frame.id(), fn, args, timeout, true);
      return r.contains("value") ? std::move(r["value"]) : json();
    } catch (const ContextLostError&) {
      // Up to four runs are made, without a pause; the fourth lost document is passed on. This
      // clause must precede the one for EvaluationError, the base class, which would otherwise
      // catch it and end the retries.
      if (attempt >= 3) throw;
    } catch (const ElementError&) {
      throw;
    } catch (const EvaluationError& e) {
      rethrow_script_error(e);
    }
  }
}

}  // namespace

// Does not wait for elements: no match gives 0 at once.
int Locator::count() const {
  frame_.core_->require_owner();
  const json n = engine_call(*frame_.core_, frame_, "(steps) => vl.resolve(steps).length",
                             json::array({steps_json()}), kDefaultTimeout);
  return n.is_number() ? n.get<int>() : 0;
}

// True when at least one match is visible, not necessarily the first, and false when nothing
// matches. Like count(), it does not wait.
bool Locator::is_visible() const {
  frame_.core_->require_owner();
  const json v = engine_call(*frame_.core_, frame_, "(steps) => vl.resolve(steps).some(vl.visible)",
                             json::array({steps_json()}), kDefaultTimeout);
  return v.is_boolean() && v.get<bool>();
}

// Keeps one entry per match, with an empty string where an element has no inner text, so the
// positions agree with the matches.
std::vector<std::string> Locator::all_inner_texts() const {
  frame_.core_->require_owner();
  const json v =
      engine_call(*frame_.core_, frame_, "(steps) => vl.resolve(steps).map((e) => e.innerText)",
                  json::array({steps_json()}), kDefaultTimeout);
  std::vector<std::string> out;
  for (const auto& t : v) out.push_back(t.is_string() ? t.get<std::string>() : std::string());
  return out;
}

// Elements without the attribute are left out, so the positions here need not agree with those of
// all_inner_texts(). An attribute that is present but empty is kept.
std::vector<std::string> Locator::all_attributes(std::string_view name) const {
  frame_.core_->require_owner();
  const json v = engine_call(*frame_.core_, frame_,
                             "(steps, name) => vl.resolve(steps).map((e) => "
                             "e.getAttribute(name)).filter((a) => a !== null)",
                             json::array({steps_json(), std::string(name)}), kDefaultTimeout);
  std::vector<std::string> out;
  for (const auto& t : v) {
    if (t.is_string()) out.push_back(t.get<std::string>());
  }
  return out;
}

// Polls until the state holds. A lost document or a timed-out call counts as "not yet", while an
// invalid selector arrives as an ElementError, is not caught here and ends the wait at once.
void Locator::wait_for(ElementState state, Millis timeout) const {
  frame_.core_->require_owner();
  const auto deadline = frame_.core_->deadline_after(timeout);
  for (int attempt = 0;; ++attempt) {
    try {
      const json s = engine_call(*frame_.core_, frame_,
                                 "(steps) => { const m = vl.resolve(steps); return {count: "
                                 "m.length, visible: m.some(vl.visible)}; }",
                                 json::array({steps_json()}), left_until(deadline));
      const int count = s.value("count", 0);
      const bool visible = s.value("visible", false);
      // The states are not judged on the first match: one visible match is enough for visible, and
      // hidden needs all of them to be invisible. No match at all satisfies hidden as well as
      // detached.
      if ((state == ElementState::attached && count > 0) ||
          (state == ElementState::detached && count == 0) ||
          (state == ElementState::visible && visible) ||
          (state == ElementState::hidden && !visible)) {
        return;
      }
    } catch (const ContextLostError&) {
    } catch (const TimeoutError&) {
    }
    // Tested after the attempt, so the state is looked at once even if the deadline has already
    // passed.
    if (vl::clock()->steady_now() >= deadline) {
      throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded waiting for " +
                         description_ + " to be " + std::string(to_text(state)));
    }
    // The pause is cut to the time left: with 30 ms to go, a 100 ms step sleeps 30 ms and leaves
    // room for one last look.
    vl::clock()->sleep_for(std::min(backoff(attempt + 1), left_until(deadline)));
  }
}

// Shared by the single-value readers. It waits for the element to exist, not to be visible or
// enabled. The op selects the reader in kRead, arg is used by the attribute reader alone, and what
// appears only in the time-out message.
Json Locator::read(std::string_view op, const Json& arg, Millis timeout,
                   std::string_view what) const {
  frame_.core_->require_owner();
  const auto deadline = frame_.core_->deadline_after(timeout);
  for (int attempt = 0;; ++attempt) {
    try {
      json r = engine_call(*frame_.core_, frame_, kRead,
                           json::array({steps_json(), std::string(op), arg}), left_until(deadline));
      // Once the element is found its value is final, even null; only a missing element leads to
      // another round.
      if (r.value("found", false)) return r.contains("value") ? std::move(r["value"]) : json();
    } catch (const ContextLostError&) {
    } catch (const TimeoutError&) {
    } catch (const EvaluationError& e) {
      // The element exists but the operation does not fit it, so waiting would not help. Errors
      // that engine_call has already turned into an ElementError pass by this clause unchanged.
      throw ElementError(std::string(e.what()) + " (" + description_ + ")");
    }
    if (vl::clock()->steady_now() >= deadline) {
      throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded waiting for " +
                         description_ + " (" + std::string(what) + ")");
    }
    vl::clock()->sleep_for(std::min(backoff(attempt + 1), left_until(deadline)));
  }
}

// A value that is not a string, such as null, becomes an empty string, here and in text_content()
// and input_value().
std::string Locator::inner_text(Millis timeout) const {
  const Json v = read("innerText", nullptr, timeout, "inner text");
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string Locator::text_content(Millis timeout) const {
  const Json v = read("textContent", nullptr, timeout, "text content");
  return v.is_string() ? v.get<std::string>() : std::string();
}

// nullopt means the element exists without the attribute; an attribute set to nothing gives an
// empty string. A missing element is a time-out, not nullopt.
std::optional<std::string> Locator::attribute(std::string_view name, Millis timeout) const {
  const Json v = read("attribute", std::string(name), timeout, "attribute " + std::string(name));
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::string Locator::input_value(Millis timeout) const {
  const Json v = read("inputValue", nullptr, timeout, "input value");
  return v.is_string() ? v.get<std::string>() : std::string();
}

// A label answers for the control it belongs to, and elements with a checkbox-like role answer by
// aria-checked. Anything else ends in an ElementError.
bool Locator::is_checked(Millis timeout) const {
  const Json v = read("checked", nullptr, timeout, "checked state");
  return v.is_boolean() && v.get<bool>();
}

bool Locator::is_enabled(Millis timeout) const {
  const Json v = read("enabled", nullptr, timeout, "enabled state");
  return v.is_boolean() && v.get<bool>();
}

// Fetches a handle to the first match, or nullopt when there is none. On success the caller owns
// the handle and must release its group, which act does with a guard.
std::optional<Locator::Handle> Locator::resolve(Millis timeout) const {
  Handle h;
  h.group = next_group();
  // The false argument asks for a reference to the element instead of a copy by value. The call
  // also fills in h.session, which later calls on the object need.
  const json r = frame_.core_->call_function(
      frame_.page_id(), frame_.id(), detail::with_engine("(steps) => vl.resolve(steps)[0] || null"),
      json::array({steps_json()}), timeout, false, h.group, &h.session);
  // A script result of null carries no object id. The group is released on this path too, since
  // the caller receives no handle to release.
  if (!r.contains("objectId")) {
    frame_.core_->release_group(h.session, h.group);
    return std::nullopt;
  }
  h.object_id = r["objectId"].get<std::string>();
  return h;
}

// Runs `attempt` until it reports success (an empty reason) or the time is up; the last reason
// why the element was not ready ends up in the time-out message.
template <class F>
void Locator::act(std::string_view what, Millis timeout, F&& attempt) const {
  frame_.core_->require_owner();
  const auto deadline = frame_.core_->deadline_after(timeout);
  std::string reason = "waiting for the element";
  for (int n = 0;; ++n) {
    try {
      auto h = resolve(left_until(deadline));
      if (!h) {
        reason = "no element matches";
      } else {
        // Frees the page object however the attempt ends: success, a reason to retry or an
        // exception. The guard is declared after h and so is destroyed before it, which keeps its
        // reference valid.
        struct Release {
          detail::Core& core;
          const Handle& h;
          ~Release() { core.release_group(h.session, h.group); }
        } release{*frame_.core_, *h};
        // An attempt has three outcomes: an empty optional ends the action, a text is a reason to
        // try again, and an ElementError passes through the clauses below and stops the wait at
        // once.
        auto r = attempt(*h, deadline);
        if (!r) return;
        reason = *r;
      }
    } catch (const ContextLostError&) {
      reason = "the document changed";
    } catch (const TimeoutError&) {
      // The frame had no document in time; the deadline check below reports it.
    } catch (const EvaluationError& e) {
      rethrow_script_error(e);
    }
    if (vl::clock()->steady_now() >= deadline) {
      throw TimeoutError("Timeout " + detail::ms(timeout) + " exceeded " + std::string(what) + " " +
                         description_ + ": " + reason);
    }
    vl::clock()->sleep_for(std::min(backoff(n + 1), left_until(deadline)));
  }
}

namespace {

// Runs a script with the element as this and the engine in scope. The time limit is the one for a
// single protocol command, not what is left of the action's deadline, which act tests between
// attempts.
json on_element(detail::Core& core, const std::string& session, const std::string& object_id,
                std::string_view body, const json& args = json::array()) {
  return core.call_on_object(session, object_id, detail::with_engine(body), args,
                             core.options().call_timeout);
}

void scroll_into_view_of(detail::Core& core, const std::string& session,
                         const std::string& object_id) {
  try {
    core.call(session, "DOM.scrollIntoViewIfNeeded", {{"objectId", object_id}});
  } catch (const ProtocolError&) {
    // Elements without a layout box cannot be scrolled to; the visibility check decides.
  }
}

}  // namespace

// Each attempt checks the state, scrolls, checks that the element rests, finds its centre, tests
// what lies there, converts the point to the main frame and only then clicks. A returned text
// makes act start over with a fresh handle, so no measurement is carried into the next attempt.
void Locator::click(const ClickOptions& options) const {
  if (options.click_count < 1 || options.click_count > 3) {
    throw ElementError("Click count must be 1 to 3");
  }
  act("clicking", options.timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        auto& core = *frame_.core_;
        // Force skips the checks of state, movement and covering elements. Scrolling and the
        // conversion of coordinates still take place.
        if (!options.force) {
          const json st = on_element(core, h.session, h.object_id, kState);
          if (!st.value("connected", false)) return "element is not attached";
          if (!st.value("visible", false)) return "element is not visible";
          if (!st.value("enabled", false)) return "element is disabled";
        }
        // Has to come before the measuring, because the rectangles are relative to the viewport
        // and scrolling changes them.
        scroll_into_view_of(core, h.session, h.object_id);
        // Done after the scroll, so an element still moving through a smooth scroll counts as not
        // stable and is tried again.
        if (!options.force) {
          const json stable = on_element(core, h.session, h.object_id, kStable);
          if (!stable.is_boolean() || !stable.get<bool>()) return "element is not stable";
        }
        const json pt =
            on_element(core, h.session, h.object_id, kCenter, json::array({options.force}));
        if (!pt.is_object()) return "element has no size";
        double x = pt.value("x", 0.0);
        double y = pt.value("y", 0.0);
        if (!options.force) {
          // At this stage x and y are still relative to the element's own frame, which is where
          // this test runs.
          const json hit = on_element(core, h.session, h.object_id, kHit, json::array({x, y}));
          if (hit.is_string() && !hit.get<std::string>().empty()) {
            return hit.get<std::string>() + " intercepts pointer events";
          }
        }
        // Up the frame tree to page coordinates; each iframe on the way must be hit too.
        std::string frame_id = frame_.id();
        // Each round moves the point one frame outward. A centre at (50, 20) in an iframe whose
        // content starts at (107, 200) becomes (157, 220) in the parent. A main frame has no
        // parent and leaves the loop in the first round.
        while (true) {
          const auto f = core.frame(frame_id);
          if (!f) throw ContextLostError("Frame was detached");
          const std::string parent = f->parent_id;
          if (parent.empty()) break;
          // The parent may run in another process, so it has a session and a script context of its
          // own, and the calls below must use those instead of the handle's.
          auto [psession, pcontext] = core.frame_context(frame_.page_id(), parent);
          if (pcontext == 0) return "the parent frame has no document yet";
          // The parent's session knows the iframe element by a backend node id; DOM.resolveNode
          // turns that into an object in the parent's context on which scripts can run.
          const json owner = core.call(psession, "DOM.getFrameOwner", {{"frameId", frame_id}});
          const std::string group = next_group();
          const json node = core.call(psession, "DOM.resolveNode",
                                      {{"backendNodeId", owner.value("backendNodeId", 0)},
                                       {"executionContextId", pcontext},
                                       {"objectGroup", group}});
          const std::string oid = node.value("object", json::object()).value("objectId", "");
          // Releases the iframe's object at the end of each round and on every early return. It is
          // separate from the handle that act holds.
          struct Release {
            detail::Core& core;
            std::string session, group;
            ~Release() { core.release_group(session, group); }
          } release{core, psession, group};
          const json box = on_element(core, psession, oid, kContentBox);
          x += box.value("x", 0.0);
          y += box.value("y", 0.0);
          // In the parent the point must land on the iframe element itself, so a banner of the
          // outer page lying over the iframe is noticed, which the test inside the frame cannot
          // do.
          if (!options.force) {
            const json hit = on_element(core, psession, oid, kHit, json::array({x, y}));
            if (hit.is_string() && !hit.get<std::string>().empty()) {
              return hit.get<std::string>() + " intercepts pointer events";
            }
          }
          frame_id = parent;
        }
        Page(frame_.core_, frame_.page_id()).mouse_click(x, y, options.click_count);
        return std::nullopt;
      });
}

// Clicks only when the state differs, because a click toggles: calling check() on a ticked box
// must leave it ticked.
void Locator::set_checked(bool want, Millis timeout) const {
  const auto deadline = frame_.core_->deadline_after(timeout);
  if (is_checked(timeout) == want) return;
  ClickOptions o;
  // The click gets what the first reading left over: of 30 s, a reading that took 4 s leaves 26 s.
  o.timeout = left_until(deadline);
  click(o);
  // Handlers may flip the state a moment later; the check after a click has its own short
  // window, so a late caller deadline cannot turn "did not check" into a time-out.
  const auto verify_until = frame_.core_->deadline_after(Millis(2000));
  for (int n = 0;; ++n) {
    if (is_checked(Millis(2000)) == want) return;
    if (vl::clock()->steady_now() >= verify_until) break;
    vl::clock()->sleep_for(backoff(n + 1));
  }
  throw ElementError(std::string("Clicking did not ") + (want ? "check " : "uncheck ") +
                     description_);
}

void Locator::check(Millis timeout) const {
  set_checked(true, timeout);
}

void Locator::uncheck(Millis timeout) const {
  set_checked(false, timeout);
}

// An option whose value matches is preferred over any whose label does. The result is the value
// even when the label was given: "Germany" on an option with the value "de" returns "de".
// Selecting from a script fires no events, so input and change are dispatched by hand for the
// page's listeners.
std::string Locator::select_option(std::string_view value_or_label, Millis timeout) const {
  std::string chosen;
  const std::string want(value_or_label);
  act("selecting option '" + want + "' in", timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        const json r = on_element(*frame_.core_, h.session, h.object_id, R"JS(function(want) {
          if (this.tagName !== 'SELECT') return {error: 'not-select'};
          if (vl.disabled(this)) return {error: 'element is disabled'};
          const opts = Array.from(this.options);
          const o = opts.find((x) => x.value === want) ||
                    opts.find((x) => vl.norm(x.label) === vl.norm(want) ||
                                     vl.norm(x.textContent) === vl.norm(want));
          if (!o) return {error: 'no such option yet'};
          o.selected = true;
          this.dispatchEvent(new Event('input', {bubbles: true}));
          this.dispatchEvent(new Event('change', {bubbles: true}));
          return {value: this.value};
        })JS",
                                  json::array({want}));
        const std::string err = r.value("error", "");
        // The wrong kind of element will not change by waiting, so this throws. A disabled list or
        // a missing option is returned as a reason, since pages often fill lists late.
        if (err == "not-select") throw ElementError("Not a <select> element: " + description_);
        if (!err.empty()) return err;
        chosen = r.value("value", "");
        return std::nullopt;
      });
  return chosen;
}

// Focuses the element and selects its whole content, so that the inserted text replaces it. Input
// of type text, text areas and editable elements all take this route.
void Locator::fill(std::string_view text, Millis timeout) const {
  act("filling", timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        auto& core = *frame_.core_;
        // The connected flag needs no check of its own here, as a detached element is reported as
        // not visible.
        const json st = on_element(core, h.session, h.object_id, kState);
        if (!st.value("visible", false)) return "element is not visible";
        if (!st.value("enabled", false)) return "element is disabled";
        const json kind = on_element(core, h.session, h.object_id, R"JS(function() {
      if (this.tagName === 'INPUT' || this.tagName === 'TEXTAREA') {
        if (this.readOnly) return 'read-only';
        this.focus();
        try { this.select(); } catch (e) { this.setSelectionRange(0, this.value.length); }
        return 'ok';
      }
      if (this.isContentEditable) {
        this.focus();
        const range = document.createRange();
        range.selectNodeContents(this);
        const sel = window.getSelection();
        sel.removeAllRanges();
        sel.addRange(range);
        return 'ok';
      }
      return 'not-editable';
    })JS");
        if (kind == "not-editable") {
          throw ElementError("Not an input, text area or editable element: " + description_);
        }
        // Being read-only is a reason to retry, as the page may lift it before the deadline.
        if (kind != "ok") return "element is read-only";
        // Page is given no element, only the text or key, so the script above must have moved the
        // focus first.
        Page page(frame_.core_, frame_.page_id());
        // With no text to insert, the field is emptied by deleting the selection.
        if (text.empty()) {
          page.press("Delete");
        } else {
          page.insert_text(text);
        }
        return std::nullopt;
      });
}

void Locator::focus(Millis timeout) const {
  act("focusing", timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        on_element(*frame_.core_, h.session, h.object_id, "function() { this.focus(); }");
        return std::nullopt;
      });
}

// Unlike fill(), this selects nothing first, so existing content is not deliberately replaced. The
// timeout covers the wait for the element and its focus, not the typing.
void Locator::type(std::string_view text, Millis delay, Millis timeout) const {
  focus(timeout);
  Page(frame_.core_, frame_.page_id()).type_text(text, delay);
}

void Locator::press(std::string_view key, Millis timeout) const {
  focus(timeout);
  Page(frame_.core_, frame_.page_id()).press(key);
}

void Locator::set_input_files(const std::vector<std::filesystem::path>& files,
                              Millis timeout) const {
  json list = json::array();
  for (const auto& f : files) {
    // Checked before the page is touched, so a wrong path fails at once instead of after a wait.
    if (!std::filesystem::is_regular_file(f)) {
      throw ElementError("File to set does not exist: " + platform::path_to_utf8(f));
    }
    // The browser is a separate process and may have another working directory, so relative paths
    // are made absolute.
    list.push_back(platform::path_to_utf8(std::filesystem::absolute(f)));
  }
  act("setting files on", timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        const json ok =
            on_element(*frame_.core_, h.session, h.object_id,
                       "function() { return this.tagName === 'INPUT' && this.type === 'file'; }");
        if (!ok.is_boolean() || !ok.get<bool>()) {
          throw ElementError("Not a file input: " + description_);
        }
        // Page scripts cannot assign local paths to a file input, which is why this goes through a
        // protocol command.
        frame_.core_->call(h.session, "DOM.setFileInputFiles",
                           {{"files", list}, {"objectId", h.object_id}});
        return std::nullopt;
      });
}

// Waits only for a match. An element without a layout box also counts as done, because the helper
// ignores the refusal.
void Locator::scroll_into_view(Millis timeout) const {
  act("scrolling to", timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        scroll_into_view_of(*frame_.core_, h.session, h.object_id);
        return std::nullopt;
      });
}

Json Locator::evaluate(std::string_view function, const Json& args, Millis timeout) const {
  if (!args.is_array()) throw BrowserError("Script arguments must be a JSON array");
  Json result;
  // The element becomes the first parameter, ahead of the arguments: "(el, n) => ..." with [3]
  // receives the element and 3. The engine is not included, so vl is not available to the
  // function.
  const std::string body = "function(...a) { return (" + std::string(function) + ")(this, ...a); }";
  act("evaluating on", timeout,
      [&](const Handle& h, detail::Clock::time_point) -> std::optional<std::string> {
        // If the document goes away during the call, act resolves the element again and calls the
        // function once more, so its side effects may occur more than once.
        result = frame_.core_->call_on_object(h.session, h.object_id, body, args,
                                              frame_.core_->options().call_timeout);
        return std::nullopt;
      });
  return result;
}

}  // namespace vl::browser
