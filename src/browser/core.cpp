#include "browser/core.hpp"

#include <algorithm>

#include "browser/errors.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "platform/system.hpp"

namespace vl::browser::detail {

namespace {

constexpr log::Logger core_log("vellora.browser");
constexpr std::size_t kStderrKeep = 4096;
constexpr std::size_t kMaxRequests = 1000;
constexpr std::size_t kMaxLoaders = 8;
constexpr std::size_t kMaxDialogs = 100;

std::string accept_language(const std::string& locale) {
  const auto dash = locale.find('-');
  if (dash == std::string::npos) return locale;
  return locale + "," + locale.substr(0, dash) + ";q=0.9";
}

bool has_text(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// A member object of a browser message, read without inserting; an empty object when it is
// missing or not an object.
const json& object_at(const json& message, const char* key) {
  static const json empty = json::object();
  if (!message.is_object()) return empty;
  auto it = message.find(key);
  return it != message.end() && it->is_object() ? *it : empty;
}

}  // namespace

Core::Core(LaunchOptions options)
    : options_(std::move(options)), owner_(std::this_thread::get_id()) {}

Core::~Core() {
  kill_now();
  if (conn_) conn_->close();
  {
    // A browser that was never closed is reaped here, so no zombie is left behind.
    std::lock_guard lock(process_mutex_);
    if (pid_ > 0) child_.wait_for(std::chrono::milliseconds(2000));
  }
  stop_stderr_ = true;
  if (stderr_thread_.joinable()) stderr_thread_.join();
  conn_.reset();
}

void Core::require_owner() const {
  if (std::this_thread::get_id() != owner_) {
    throw std::logic_error("the browser is used from a thread other than the one that launched it");
  }
  if (step_guard_) step_guard_();
}

Clock::time_point Core::deadline_after(Millis timeout) const {
  return vl::clock()->steady_now() + timeout;
}

bool Core::process_running() {
  std::lock_guard lock(process_mutex_);
  return child_.running();
}

void Core::start(const FoundExecutable& exe) {
  platform::SpawnOptions so;
  so.program = exe.path;
  so.args = launch_arguments(options_);
  so.pipe_stdin = false;
  so.pipe_stdout = false;
  so.pipe_stderr = true;
  so.extra_pipes = {{3, true}, {4, false}};
  try {
    child_ = platform::spawn(so);
  } catch (const std::exception& e) {
    throw LaunchError(std::string("The browser could not be started: ") + e.what());
  }
  pid_ = child_.pid();
  // Kept only to explain a failed start; never logged.
  stderr_thread_ = std::thread([this, fd = child_.stderr_fd()] {
    platform::set_thread_name("vl-browser-err");
    // Helper processes of the browser share this stream, so its end may come late: poll.
    while (!stop_stderr_) {
      auto chunk = platform::read_some(fd, 4096, std::chrono::milliseconds(200));
      if (!chunk) continue;
      if (chunk->empty()) break;
      std::lock_guard lock(stderr_mutex_);
      stderr_tail_ += *chunk;
      if (stderr_tail_.size() > kStderrKeep) {
        stderr_tail_.erase(0, stderr_tail_.size() - kStderrKeep);
      }
    }
  });
  Connection::Hooks hooks;
  hooks.event = [this](const std::string& s, const std::string& m, json& p) { on_event(s, m, p); };
  hooks.closed = [this] { on_closed(); };
  hooks.peer_alive = [this] { return process_running(); };
  conn_ = std::make_unique<Connection>(child_.extra_fd(4), child_.extra_fd(3), std::move(hooks));

  json version;
  try {
    version = call("", "Browser.getVersion", json::object(), options_.launch_timeout);
  } catch (const BrowserError& e) {
    kill_now();
    conn_->close();
    std::string tail = stderr_tail();
    throw LaunchError(std::string("The browser did not answer on its pipe: ") + e.what() +
                      (tail.empty() ? "" : " — " + tail));
  }
  product_ = version.value("product", "");
  user_agent_ = version.value("userAgent", "");
  if (auto h = user_agent_.find("HeadlessChrome"); h != std::string::npos) {
    user_agent_.replace(h, 14, "Chrome");
  }
  call("", "Target.setAutoAttach",
       {{"autoAttach", true},
        {"waitForDebuggerOnStart", true},
        {"flatten", true},
        {"filter", json::array({{{"type", "page"}}})}},
       options_.launch_timeout);
  // The first tab counts as a page from the start, so a fresh browser is never without one.
  wait_until([](const View& v) { return !v.open_pages().empty(); },
             deadline_after(std::chrono::milliseconds(5000)));
}

std::string Core::stderr_tail() {
  std::lock_guard lock(stderr_mutex_);
  std::string t = stderr_tail_;
  // The last non-empty line is what explains a start-up failure.
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

void Core::close(Millis timeout) {
  if (conn_ && !conn_->closed()) {
    try {
      conn_->call("", "Browser.close", json::object(), timeout);
    } catch (const BrowserError&) {
      // The browser may end before it answers.
    }
  }
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(process_mutex_);
      if (pid_ <= 0 || child_.wait_for(std::chrono::milliseconds(0))) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill_now();
  {
    std::lock_guard lock(process_mutex_);
    if (pid_ > 0) child_.wait_for(std::chrono::milliseconds(5000));
  }
  if (conn_) conn_->close();
  stop_stderr_ = true;
  if (stderr_thread_.joinable()) stderr_thread_.join();
  on_closed();
}

void Core::kill_now() noexcept {
  std::lock_guard lock(process_mutex_);
  // Child::kill does nothing once the exit was collected, so a reused id is never hit.
  if (pid_ > 0) child_.kill();
}

json Core::call(const std::string& session, const std::string& method, json params) {
  return call(session, method, std::move(params), options_.call_timeout);
}

json Core::call(const std::string& session, const std::string& method, json params,
                Millis timeout) {
  if (!conn_) throw BrowserClosedError();
  return conn_->call(session, method, std::move(params), timeout);
}

void Core::send(const std::string& session, const std::string& method, json params) {
  if (conn_) conn_->call_async(session, method, std::move(params));
}

// ----- state reads -----------------------------------------------------------------------------

PageState& Core::live_page(const std::string& page_id) const {
  if (!connected()) throw BrowserClosedError();
  auto it = pages_.find(page_id);
  if (it == pages_.end() || it->second->closed) {
    throw TargetClosedError(it != pages_.end() && it->second->crashed
                                ? TargetClosedError::Reason::crashed
                                : TargetClosedError::Reason::closed);
  }
  return *it->second;
}

void Core::require_page(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  live_page(page_id);
}

std::string Core::page_session(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  return live_page(page_id).session;
}

std::vector<std::string> Core::page_sessions(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [sid, s] : sessions_) {
    if (s.page_id == page_id) out.push_back(sid);
  }
  return out;
}

std::pair<std::string, int> Core::frame_context(const std::string& page_id,
                                                const std::string& frame_id) const {
  std::lock_guard lock(mutex_);
  live_page(page_id);
  auto f = frames_.find(frame_id);
  if (f == frames_.end()) throw ContextLostError("Frame was detached");
  auto c = contexts_.find({f->second.session, frame_id});
  return {f->second.session, c == contexts_.end() ? 0 : c->second};
}

bool Core::wait_until(const std::function<bool(const View&)>& pred, Clock::time_point deadline) {
  const View view(*this);
  std::unique_lock lock(mutex_);
  while (!pred(view)) {
    const auto now = vl::clock()->steady_now();
    if (now >= deadline) return false;
    const auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
    cv_.wait_for(lock, slice);
  }
  return true;
}

bool Core::page_closed(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  return View(*this).page_closed(page_id);
}

std::optional<Core::FrameInfo> Core::frame(const std::string& frame_id) const {
  std::lock_guard lock(mutex_);
  return View(*this).frame(frame_id);
}

std::vector<Core::FrameInfo> Core::page_frames(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  return View(*this).page_frames(page_id);
}

std::vector<std::string> Core::open_pages() const {
  std::lock_guard lock(mutex_);
  return View(*this).open_pages();
}

std::optional<int> Core::document_status(const std::string& page_id,
                                         const std::string& loader) const {
  std::lock_guard lock(mutex_);
  auto p = pages_.find(page_id);
  return p == pages_.end() ? std::nullopt : p->second->document_status.find(loader);
}

std::optional<std::string> Core::setup_error(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  auto p = pages_.find(page_id);
  return p == pages_.end() ? std::nullopt : p->second->setup_error;
}

PageOptions Core::page_options(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  return live_page(page_id).options;
}

void Core::set_page_options(const std::string& page_id, const PageOptions& options) {
  std::lock_guard lock(mutex_);
  live_page(page_id).options = options;
}

void Core::set_dialog_response(const std::string& page_id, bool accept, std::string prompt_text) {
  std::lock_guard lock(mutex_);
  auto& p = live_page(page_id);
  p.accept_dialogs = accept;
  p.prompt_text = std::move(prompt_text);
}

std::vector<Dialog> Core::dialogs(const std::string& page_id) const {
  std::lock_guard lock(mutex_);
  auto p = pages_.find(page_id);
  return p == pages_.end() ? std::vector<Dialog>{} : p->second->dialogs;
}

std::vector<RequestRecord> Core::requests(const std::string& page_id,
                                          std::string_view url_part) const {
  std::lock_guard lock(mutex_);
  std::vector<RequestRecord> out;
  auto p = pages_.find(page_id);
  if (p == pages_.end()) return out;
  for (const auto& key : p->second->request_order) {
    auto r = p->second->requests.find(key);
    if (r == p->second->requests.end()) continue;
    if (url_part.empty() || r->second.url.find(url_part) != std::string::npos) {
      out.push_back(r->second);
    }
  }
  return out;
}

void Core::clear_requests(const std::string& page_id) {
  std::lock_guard lock(mutex_);
  auto p = pages_.find(page_id);
  if (p == pages_.end()) return;
  p->second->requests.clear();
  p->second->request_order.clear();
}

void Core::clear_choosers(const std::string& page_id) {
  std::lock_guard lock(mutex_);
  auto p = pages_.find(page_id);
  if (p != pages_.end()) p->second->choosers.clear();
}

std::optional<ChooserEvent> Core::take_chooser(const std::string& page_id) {
  std::lock_guard lock(mutex_);
  auto p = pages_.find(page_id);
  if (p == pages_.end() || p->second->choosers.empty()) return std::nullopt;
  ChooserEvent ev = std::move(p->second->choosers.front());
  p->second->choosers.pop_front();
  return ev;
}

// ----- the view predicates read ----------------------------------------------------------------

bool Core::View::page_closed(const std::string& page_id) const {
  auto p = core_.pages_.find(page_id);
  return p == core_.pages_.end() || p->second->closed;
}

bool Core::View::page_ready(const std::string& page_id) const {
  auto p = core_.pages_.find(page_id);
  return p != core_.pages_.end() && p->second->ready;
}

bool Core::View::chooser_opened(const std::string& page_id) const {
  auto p = core_.pages_.find(page_id);
  return p != core_.pages_.end() && !p->second->choosers.empty();
}

std::optional<Core::FrameInfo> Core::View::frame(const std::string& frame_id) const {
  auto f = core_.frames_.find(frame_id);
  if (f == core_.frames_.end()) return std::nullopt;
  const FrameState& s = f->second;
  return FrameInfo{s.id,   s.page_id, s.parent_id,
                   s.name, s.url,     s.loaders.empty() ? std::string() : s.loaders.back()};
}

std::vector<Core::FrameInfo> Core::View::page_frames(const std::string& page_id) const {
  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const auto& [id, f] : core_.frames_) {
    if (f.page_id == page_id) order.emplace_back(f.seq, id);
  }
  std::sort(order.begin(), order.end());
  std::vector<FrameInfo> out;
  for (const auto& [seq, id] : order) out.push_back(*frame(id));
  return out;
}

bool Core::View::has_document(const std::string& frame_id, const std::string& loader) const {
  auto f = core_.frames_.find(frame_id);
  if (f == core_.frames_.end()) return false;
  const auto& loaders = f->second.loaders;
  return std::find(loaders.begin(), loaders.end(), loader) != loaders.end();
}

bool Core::View::document_reached(const std::string& frame_id, const std::string& loader,
                                  const std::string& event) const {
  auto f = core_.frames_.find(frame_id);
  if (f == core_.frames_.end()) return false;
  auto seen = f->second.lifecycle.find(loader);
  return seen != f->second.lifecycle.end() && seen->second.count(event) > 0;
}

std::vector<std::string> Core::View::open_pages() const {
  std::vector<std::pair<std::uint64_t, std::string>> order;
  for (const auto& [id, p] : core_.pages_) {
    if (!p->closed && p->ready) order.emplace_back(p->seq, id);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::string> out;
  for (auto& [seq, id] : order) out.push_back(std::move(id));
  return out;
}

std::string describe_exception(const json& details) {
  std::string text;
  if (auto ex = details.find("exception"); ex != details.end() && ex->is_object()) {
    text = ex->value("description", "");
    if (text.empty() && ex->contains("value")) text = (*ex)["value"].dump();
  }
  if (text.empty()) text = details.value("text", "script failed");
  // The stack after the message points into our own script source.
  if (auto at = text.find("\n    at "); at != std::string::npos) text.resize(at);
  return text;
}

json Core::call_function(const std::string& page_id, const std::string& frame_id,
                         const std::string& function, const json& args, Millis timeout,
                         bool by_value, const std::string& object_group,
                         std::string* used_session) {
  const auto deadline = deadline_after(timeout);
  json arguments = json::array();
  for (const auto& a : args) arguments.push_back({{"value", a}});
  while (true) {
    auto [session, context] = frame_context(page_id, frame_id);
    if (context == 0) {
      const bool got = wait_until(
          [&](const View& v) {
            if (v.page_closed(page_id) || !v.connected()) return true;
            auto f = frames_.find(frame_id);
            return f == frames_.end() || contexts_.count({f->second.session, frame_id}) > 0;
          },
          deadline);
      if (!got) {
        throw TimeoutError("Timeout " + std::to_string(timeout.count()) +
                           "ms exceeded waiting for the frame's document");
      }
      continue;
    }
    json params = {{"functionDeclaration", function},
                   {"executionContextId", context},
                   {"arguments", arguments},
                   {"returnByValue", by_value},
                   {"awaitPromise", true},
                   {"userGesture", true}};
    if (!object_group.empty()) params["objectGroup"] = object_group;
    const auto left = std::chrono::duration_cast<Millis>(deadline - vl::clock()->steady_now());
    if (left.count() <= 0) {
      throw TimeoutError("Timeout " + std::to_string(timeout.count()) +
                         "ms exceeded running a script in the page");
    }
    json res;
    try {
      res = call(session, "Runtime.callFunctionOn", std::move(params), left);
    } catch (const ProtocolError& e) {
      if (has_text(e.protocol_message, "Cannot find context with specified id")) {
        std::lock_guard lock(mutex_);
        auto c = contexts_.find({session, frame_id});
        if (c != contexts_.end() && c->second == context) contexts_.erase(c);
        continue;  // the script never ran; try the frame's next document
      }
      if (has_text(e.protocol_message, "Execution context was destroyed") ||
          has_text(e.protocol_message, "Inspected target navigated or closed")) {
        throw ContextLostError(
            "Execution context was destroyed, most likely because of a navigation");
      }
      throw;
    }
    if (auto d = res.find("exceptionDetails"); d != res.end()) {
      throw EvaluationError(describe_exception(*d));
    }
    if (used_session) *used_session = session;
    return res.contains("result") ? std::move(res["result"]) : json::object();
  }
}

json Core::call_on_object(const std::string& session, const std::string& object_id,
                          const std::string& function, const json& args, Millis timeout,
                          bool by_value) {
  json arguments = json::array();
  for (const auto& a : args) arguments.push_back({{"value", a}});
  json res;
  try {
    res = call(session, "Runtime.callFunctionOn",
               {{"functionDeclaration", function},
                {"objectId", object_id},
                {"arguments", arguments},
                {"returnByValue", by_value},
                {"awaitPromise", true},
                {"userGesture", true}},
               timeout);
  } catch (const ProtocolError& e) {
    if (has_text(e.protocol_message, "Could not find object with given id") ||
        has_text(e.protocol_message, "Execution context was destroyed") ||
        has_text(e.protocol_message, "Cannot find context with specified id")) {
      throw ContextLostError("Element handle is gone: the document changed");
    }
    throw;
  }
  if (auto d = res.find("exceptionDetails"); d != res.end()) {
    throw EvaluationError(describe_exception(*d));
  }
  json r = res.contains("result") ? std::move(res["result"]) : json::object();
  if (!by_value) return r;
  return r.contains("value") ? std::move(r["value"]) : json();
}

void Core::release_group(const std::string& session, const std::string& group) {
  send(session, "Runtime.releaseObjectGroup", {{"objectGroup", group}});
}

// ----- document statuses ------------------------------------------------------------------------

void DocumentStatuses::record(const std::string& loader, int status, const std::string& current) {
  std::erase_if(by_age_, [&](const auto& e) { return e.first == loader; });
  by_age_.emplace_back(loader, status);
  while (by_age_.size() > kKeep) {
    auto oldest = std::find_if(by_age_.begin(), by_age_.end(),
                               [&](const auto& e) { return e.first != current; });
    if (oldest == by_age_.end()) break;
    by_age_.erase(oldest);
  }
}

std::optional<int> DocumentStatuses::find(const std::string& loader) const {
  for (const auto& [id, status] : by_age_) {
    if (id == loader) return status;
  }
  return std::nullopt;
}

// ----- events ----------------------------------------------------------------------------------

void Core::on_event(const std::string& session, const std::string& method, json& p) {
  After after;
  {
    std::lock_guard lock(mutex_);
    if (method == "Target.attachedToTarget") {
      attached(session, p, after);
    } else if (method == "Target.detachedFromTarget") {
      detached(p.value("sessionId", ""), after);
    } else if (method == "Inspector.targetCrashed") {
      if (auto page = page_of_session(session); page && page->session == session) {
        page->crashed = true;
      }
      detached(session, after);
    } else if (method.starts_with("Page.")) {
      page_event(session, method, p, after);
    } else if (method.starts_with("Runtime.")) {
      runtime_event(session, method, p);
    } else if (method.starts_with("Network.")) {
      network_event(session, method, p);
    }
  }
  cv_.notify_all();
  for (auto& f : after) f();
}

void Core::on_closed() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, page] : pages_) {
      page->closed = true;
      page->ready = true;
    }
  }
  cv_.notify_all();
}

std::shared_ptr<PageState> Core::page_of_session(const std::string& session) {
  auto s = sessions_.find(session);
  if (s == sessions_.end()) return nullptr;
  auto p = pages_.find(s->second.page_id);
  return p == pages_.end() ? nullptr : p->second;
}

void Core::attached(const std::string& parent, json& p, After& after) {
  const std::string sid = p.value("sessionId", "");
  const json& info = object_at(p, "targetInfo");
  const std::string tid = info.value("targetId", "");
  const std::string type = info.value("type", "");
  if (sid.empty() || tid.empty()) return;
  if (type == "page") {
    auto& page = pages_[tid];
    if (!page) {
      page = std::make_shared<PageState>();
      page->target_id = tid;
      page->options = options_.page;
      page->seq = ++seq_;
    }
    page->session = sid;
    sessions_[sid] = {"page", tid};
    const bool known = frames_.count(tid) > 0;
    auto& f = frame_record(tid);
    if (!known) f.url = info.value("url", "");
    f.page_id = tid;
    f.session = sid;
    after.push_back([this, sid, tid] { setup_session(sid, tid, true); });
    return;
  }
  auto ps = sessions_.find(parent);
  if (type == "iframe" && ps != sessions_.end()) {
    const std::string page_id = ps->second.page_id;
    sessions_[sid] = {"iframe", page_id};
    const bool known = frames_.count(tid) > 0;
    auto& f = frame_record(tid);
    if (!known) {
      f.parent_id = info.value("parentFrameId", "");
      f.url = info.value("url", "");
    }
    f.page_id = page_id;
    f.session = sid;
    after.push_back([this, sid, page_id] { setup_session(sid, page_id, false); });
    return;
  }
  // Workers and anything else: let it run and let go of it.
  after.push_back([this, sid, parent] {
    send(sid, "Runtime.runIfWaitingForDebugger");
    send(parent, "Target.detachFromTarget", {{"sessionId", sid}});
  });
}

void Core::detached(const std::string& sid, After& after) {
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return;
  const SessionState s = it->second;
  sessions_.erase(it);
  bool crashed = false;
  if (s.type == "page") {
    auto p = pages_.find(s.page_id);
    if (p != pages_.end() && p->second->session == sid) {
      p->second->closed = true;
      p->second->ready = true;
      crashed = p->second->crashed;
    }
  }
  std::vector<std::string> gone;
  for (const auto& [id, f] : frames_) {
    if (f.session == sid) gone.push_back(id);
  }
  for (const auto& id : gone) remove_frame(id);
  for (auto c = contexts_.begin(); c != contexts_.end();) {
    c = c->first.first == sid ? contexts_.erase(c) : std::next(c);
  }
  after.push_back([this, sid, crashed] {
    if (conn_) {
      conn_->fail_session(sid, crashed ? Reply::Kind::target_crashed : Reply::Kind::target_closed);
    }
  });
}

void Core::remove_frame(const std::string& frame_id) {
  std::vector<std::string> children;
  for (const auto& [id, f] : frames_) {
    if (f.parent_id == frame_id) children.push_back(id);
  }
  for (const auto& c : children) remove_frame(c);
  auto f = frames_.find(frame_id);
  if (f == frames_.end()) return;
  contexts_.erase({f->second.session, frame_id});
  frames_.erase(f);
}

void Core::apply_emulation(const std::string& session, const PageOptions& o, bool top,
                           ReplyBatch& batch) {
  std::vector<std::pair<std::string, json>> cmds;
  if (top && o.viewport) {
    cmds.push_back({"Emulation.setDeviceMetricsOverride",
                    {{"width", o.viewport->width},
                     {"height", o.viewport->height},
                     {"deviceScaleFactor", 0},
                     {"mobile", false}}});
  }
  if (!o.locale.empty()) {
    cmds.push_back({"Emulation.setLocaleOverride", {{"locale", o.locale}}});
    cmds.push_back({"Emulation.setUserAgentOverride",
                    {{"userAgent", user_agent_}, {"acceptLanguage", accept_language(o.locale)}}});
  }
  if (!o.timezone.empty()) {
    cmds.push_back({"Emulation.setTimezoneOverride", {{"timezoneId", o.timezone}}});
  }
  for (auto& [method, params] : cmds) {
    conn_->call_async(session, method, std::move(params), batch.add(method));
  }
}

void Core::setup_session(const std::string& sid, const std::string& page_id, bool top) {
  if (!conn_) return;
  PageOptions opts;
  std::shared_ptr<PageState> page;
  {
    std::lock_guard lock(mutex_);
    auto p = pages_.find(page_id);
    if (p == pages_.end()) return;
    page = p->second;
    opts = page->options;
    // Counted before anything is sent, so an early answer cannot make the page ready.
    if (top) ++page->setups_running;
  }
  auto batch = std::make_shared<ReplyBatch>(
      [this, page](Reply& r) {
        std::lock_guard lock(mutex_);
        if (r.kind == Reply::Kind::error && !page->setup_error) page->setup_error = r.error;
      },
      [this, page, top] {
        {
          std::lock_guard lock(mutex_);
          if (top && --page->setups_running <= 0) page->ready = true;
        }
        cv_.notify_all();
      });
  auto send_one = [&](const std::string& method, json params) {
    conn_->call_async(sid, method, std::move(params), batch->add(method));
  };
  // Emulation and auto-attach are set while the target waits, so the first script sees them.
  send_one("Page.enable", json::object());
  send_one("Page.setLifecycleEventsEnabled", {{"enabled", true}});
  send_one("Runtime.enable", json::object());
  send_one("Network.enable", json::object());
  if (top) {
    send_one("Inspector.enable", json::object());
    send_one("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
  }
  conn_->call_async(sid, "Page.getFrameTree", json::object(),
                    [this, sid, page_id, reply = batch->add("Page.getFrameTree")](Reply& r) {
                      if (r.kind == Reply::Kind::ok) {
                        {
                          std::lock_guard lock(mutex_);
                          if (sessions_.count(sid)) {
                            upsert_frame_tree(sid, page_id, object_at(r.result, "frameTree"));
                          }
                        }
                        cv_.notify_all();
                      }
                      reply(r);
                    });
  apply_emulation(sid, opts, top, *batch);
  send_one("Target.setAutoAttach", {{"autoAttach", true},
                                    {"waitForDebuggerOnStart", true},
                                    {"flatten", true},
                                    {"filter", json::array({{{"type", "iframe"}}})}});
  send_one("Runtime.runIfWaitingForDebugger", json::object());
  batch->seal();
}

FrameState& Core::frame_record(const std::string& frame_id) {
  auto& f = frames_[frame_id];
  if (f.id.empty()) {
    f.id = frame_id;
    f.seq = ++seq_;
  }
  return f;
}

FrameState& Core::describe_frame(const json& fr, const std::string& session,
                                 const std::string& page_id) {
  auto& f = frame_record(fr.value("id", ""));
  f.page_id = page_id;
  f.session = session;
  f.parent_id = fr.value("parentId", f.parent_id);
  f.name = fr.value("name", "");
  f.url = fr.value("url", "") + fr.value("urlFragment", "");
  return f;
}

void Core::upsert_frame_tree(const std::string& session, const std::string& page_id,
                             const json& tree) {
  const json& fr = object_at(tree, "frame");
  if (fr.value("id", "").empty()) return;
  auto& f = describe_frame(fr, session, page_id);
  const std::string loader = fr.value("loaderId", "");
  if (!loader.empty() && std::find(f.loaders.begin(), f.loaders.end(), loader) == f.loaders.end()) {
    f.loaders.push_back(loader);
    // A document that is already there has passed its load events.
    f.lifecycle[loader].insert({"commit", "DOMContentLoaded", "load"});
  }
  if (auto kids = tree.find("childFrames"); kids != tree.end() && kids->is_array()) {
    for (const auto& k : *kids) upsert_frame_tree(session, page_id, k);
  }
}

void Core::page_event(const std::string& sid, const std::string& method, json& p, After& after) {
  auto sess = sessions_.find(sid);
  if (sess == sessions_.end()) return;
  const std::string page_id = sess->second.page_id;
  if (method == "Page.frameAttached") {
    const std::string id = p.value("frameId", "");
    if (id.empty()) return;
    const bool known = frames_.count(id) > 0;
    auto& f = frame_record(id);
    if (!known || !sessions_.count(f.session)) f.session = sid;
    f.page_id = page_id;
    f.parent_id = p.value("parentFrameId", "");
  } else if (method == "Page.frameNavigated") {
    const json& fr = object_at(p, "frame");
    if (fr.value("id", "").empty()) return;
    // The frames of the document it left go with it: a page kept for going back (and so never
    // detached) would otherwise leave them listed, and a name would find a dead frame.
    std::vector<std::string> old_children;
    for (const auto& [id, f] : frames_) {
      if (f.parent_id == fr.value("id", "")) old_children.push_back(id);
    }
    for (const auto& c : old_children) remove_frame(c);
    auto& f = describe_frame(fr, sid, page_id);
    const std::string loader = fr.value("loaderId", "");
    if (!loader.empty()) {
      std::erase(f.loaders, loader);
      f.loaders.push_back(loader);
      f.lifecycle[loader].insert("commit");
      while (f.loaders.size() > kMaxLoaders) {
        f.lifecycle.erase(f.loaders.front());
        f.loaders.erase(f.loaders.begin());
      }
    }
  } else if (method == "Page.navigatedWithinDocument") {
    auto f = frames_.find(p.value("frameId", ""));
    if (f != frames_.end()) f->second.url = p.value("url", f->second.url);
  } else if (method == "Page.frameDetached") {
    // A frame moving into its own process is "swapped"; its new session reports it.
    const std::string id = p.value("frameId", "");
    auto f = frames_.find(id);
    if (p.value("reason", "") != "swap" && f != frames_.end() && f->second.session == sid) {
      remove_frame(id);
    }
  } else if (method == "Page.lifecycleEvent") {
    auto f = frames_.find(p.value("frameId", ""));
    if (f == frames_.end()) return;
    const std::string loader = p.value("loaderId", "");
    if (loader.empty()) return;
    const std::string name = p.value("name", "");
    auto& seen = f->second.lifecycle[loader];
    if (name == "init") seen.clear();
    seen.insert(name);
  } else if (method == "Page.javascriptDialogOpening") {
    auto found = pages_.find(page_id);
    if (found == pages_.end()) return;
    PageState* page = found->second.get();
    const std::string type = p.value("type", "");
    // Leaving a page must never hang on its "are you sure" question.
    const bool accept = type == "beforeunload" || page->accept_dialogs;
    if (page->dialogs.size() >= kMaxDialogs) page->dialogs.erase(page->dialogs.begin());
    page->dialogs.push_back({type, p.value("message", ""), accept});
    json answer = {{"accept", accept}};
    if (type == "prompt" && accept) answer["promptText"] = page->prompt_text;
    after.push_back([this, sid, answer] { send(sid, "Page.handleJavaScriptDialog", answer); });
  } else if (method == "Page.fileChooserOpened") {
    auto found = pages_.find(page_id);
    if (found == pages_.end()) return;
    found->second->choosers.push_back(
        {sid, p.value("backendNodeId", 0), p.value("mode", "") == "selectMultiple"});
  }
}

void Core::runtime_event(const std::string& sid, const std::string& method, json& p) {
  if (method == "Runtime.executionContextCreated") {
    const json& ctx = object_at(p, "context");
    const json aux = ctx.value("auxData", json::object());
    if (aux.value("isDefault", false)) {
      contexts_[{sid, aux.value("frameId", "")}] = ctx.value("id", 0);
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    const int id = p.value("executionContextId", 0);
    for (auto c = contexts_.begin(); c != contexts_.end();) {
      c = (c->first.first == sid && c->second == id) ? contexts_.erase(c) : std::next(c);
    }
  } else if (method == "Runtime.executionContextsCleared") {
    for (auto c = contexts_.begin(); c != contexts_.end();) {
      c = c->first.first == sid ? contexts_.erase(c) : std::next(c);
    }
  }
}

void Core::network_event(const std::string& sid, const std::string& method, json& p) {
  auto page = page_of_session(sid);
  if (!page) return;
  const std::string key = sid + "|" + p.value("requestId", "");
  if (method == "Network.requestWillBeSent") {
    const json& req = object_at(p, "request");
    if (req.empty()) return;
    auto [it, fresh] = page->requests.try_emplace(key);
    RequestRecord& r = it->second;
    if (fresh) {
      r.key = key;
      page->request_order.push_back(key);
    }
    r.url = req.value("url", "") + req.value("urlFragment", "");
    r.method = req.value("method", "");
    r.resource_type = p.value("type", "");
    r.status = 0;
    r.state = RequestRecord::State::pending;
    while (page->request_order.size() > kMaxRequests) {
      page->requests.erase(page->request_order.front());
      page->request_order.pop_front();
    }
    return;
  }
  auto it = page->requests.find(key);
  if (method == "Network.responseReceived") {
    const json& resp = object_at(p, "response");
    if (it != page->requests.end()) it->second.status = resp.value("status", 0);
    const std::string loader = p.value("loaderId", "");
    if (p.value("type", "") == "Document" && !loader.empty()) {
      auto main = frames_.find(page->target_id);
      const bool committed = main != frames_.end() && !main->second.loaders.empty();
      page->document_status.record(loader, resp.value("status", 0),
                                   committed ? main->second.loaders.back() : std::string());
    }
  } else if (method == "Network.loadingFinished") {
    if (it != page->requests.end()) it->second.state = RequestRecord::State::finished;
  } else if (method == "Network.loadingFailed") {
    if (it != page->requests.end()) {
      it->second.state = RequestRecord::State::failed;
      it->second.error = p.value("errorText", "");
    }
  }
}

}  // namespace vl::browser::detail
