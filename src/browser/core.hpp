#pragma once
// Shared state behind Browser, Page, Frame and Locator handles: the child process, the pipe and
// what the browser has told us about targets, frames, documents, requests and dialogs. Events are
// applied on the pipe's reader thread under the core's lock; handles only ask the core, which
// answers under the same lock, and wait with predicates over a read-only view of the state.
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browser/connection.hpp"
#include "browser/launch.hpp"
#include "browser/types.hpp"
#include "platform/process.hpp"

namespace vl::browser::detail {

struct FrameState {
  std::string id;
  std::string page_id;
  std::string parent_id;
  std::string name;
  std::string url;
  std::string session;
  std::vector<std::string> loaders;                        // committed documents, newest last
  std::map<std::string, std::set<std::string>> lifecycle;  // loader id -> events seen
  std::uint64_t seq = 0;
};

struct ChooserEvent {
  std::string session;
  int backend_node_id = 0;
  bool multiple = false;
};

// HTTP statuses of a page's recent documents by loader id. Past kKeep the oldest recorded go
// first, but never the document the page shows now: its status is what a navigation reports.
class DocumentStatuses {
 public:
  static constexpr std::size_t kKeep = 32;
  void record(const std::string& loader, int status, const std::string& current);
  std::optional<int> find(const std::string& loader) const;

 private:
  std::deque<std::pair<std::string, int>> by_age_;  // oldest first
};

struct PageState {
  std::string target_id;
  std::string session;
  std::uint64_t seq = 0;
  PageOptions options;
  int setups_running = 0;  // set-ups of the page's own session whose replies are not all in
  bool ready = false;
  std::optional<std::string> setup_error;
  bool closed = false;
  bool crashed = false;
  bool accept_dialogs = true;
  std::string prompt_text;
  std::vector<Dialog> dialogs;
  std::deque<ChooserEvent> choosers;
  std::map<std::string, RequestRecord> requests;  // by key
  std::deque<std::string> request_order;
  DocumentStatuses document_status;
};

struct SessionState {
  std::string type;  // page or iframe
  std::string page_id;
};

using Clock = std::chrono::steady_clock;

class Core {
 public:
  explicit Core(LaunchOptions options);
  ~Core();

  // Launch and end.
  void start(const FoundExecutable& exe);
  void close(Millis timeout);
  void kill_now() noexcept;
  bool connected() const { return conn_ && !conn_->closed(); }

  // Checks the calling thread, then runs the step guard (which may throw to stop the work).
  void require_owner() const;
  void set_step_guard(std::function<void()> guard) { step_guard_ = std::move(guard); }
  json call(const std::string& session, const std::string& method, json params = json::object());
  json call(const std::string& session, const std::string& method, json params, Millis timeout);
  void send(const std::string& session, const std::string& method, json params = json::object());

  // Applies one event of the browser to the state. The pipe's reader thread calls it; so may
  // anything that replays recorded events.
  void on_event(const std::string& session, const std::string& method, json& params);

  // What handles ask of the state. Each call takes the lock; none makes an entry.
  //
  // A frame as a handle sees it at one moment.
  struct FrameInfo {
    std::string id;
    std::string page_id;
    std::string parent_id;  // empty for a main frame
    std::string name;
    std::string url;
    std::string latest_loader;  // the newest committed document; empty before the first
  };
  // Read-only questions over the state, for predicates that run under the lock (wait_until).
  class View {
   public:
    bool connected() const { return core_.connected(); }
    // The page is unknown, closed or crashed.
    bool page_closed(const std::string& page_id) const;
    // The page's set-up commands have all been answered.
    bool page_ready(const std::string& page_id) const;
    bool chooser_opened(const std::string& page_id) const;
    std::optional<FrameInfo> frame(const std::string& frame_id) const;
    // The frames of a page, in the order they were first reported.
    std::vector<FrameInfo> page_frames(const std::string& page_id) const;
    // `loader` is one of the frame's recent documents.
    bool has_document(const std::string& frame_id, const std::string& loader) const;
    // The frame's document `loader` has passed the lifecycle event `event`.
    bool document_reached(const std::string& frame_id, const std::string& loader,
                          const std::string& event) const;
    // Open, set-up pages, oldest first.
    std::vector<std::string> open_pages() const;

   private:
    friend class Core;
    explicit View(const Core& core) : core_(core) {}
    const Core& core_;
  };
  // Waits (releasing the lock between looks) until `pred` holds or the deadline passes; false on
  // time-out.
  bool wait_until(const std::function<bool(const View&)>& pred, Clock::time_point deadline);
  Clock::time_point deadline_after(Millis timeout) const;

  // Throws BrowserClosedError or TargetClosedError when the page or the browser is gone.
  void require_page(const std::string& page_id) const;
  std::string page_session(const std::string& page_id) const;
  // The sessions of a page: its own and those of its out-of-process frames.
  std::vector<std::string> page_sessions(const std::string& page_id) const;
  // The session and main-world context of a frame; throws when the page or frame is gone.
  std::pair<std::string, int> frame_context(const std::string& page_id,
                                            const std::string& frame_id) const;
  bool page_closed(const std::string& page_id) const;
  std::optional<FrameInfo> frame(const std::string& frame_id) const;
  std::vector<FrameInfo> page_frames(const std::string& page_id) const;
  std::vector<std::string> open_pages() const;
  // The HTTP status the page's document `loader` was answered with, when it is known.
  std::optional<int> document_status(const std::string& page_id, const std::string& loader) const;
  std::optional<std::string> setup_error(const std::string& page_id) const;
  // The emulation of a live page (throws like require_page), and its replacement.
  PageOptions page_options(const std::string& page_id) const;
  void set_page_options(const std::string& page_id, const PageOptions& options);
  void set_dialog_response(const std::string& page_id, bool accept, std::string prompt_text);
  std::vector<Dialog> dialogs(const std::string& page_id) const;
  std::vector<RequestRecord> requests(const std::string& page_id, std::string_view url_part) const;
  void clear_requests(const std::string& page_id);
  void clear_choosers(const std::string& page_id);
  // The oldest file chooser the page opened since the last clear, taken off the list.
  std::optional<ChooserEvent> take_chooser(const std::string& page_id);

  // Scripts in a frame's main world. Arguments are a JSON array; by value or as a remote object.
  json call_function(const std::string& page_id, const std::string& frame_id,
                     const std::string& function, const json& args, Millis timeout, bool by_value,
                     const std::string& object_group = {}, std::string* used_session = nullptr);
  json call_on_object(const std::string& session, const std::string& object_id,
                      const std::string& function, const json& args, Millis timeout,
                      bool by_value = true);
  void release_group(const std::string& session, const std::string& group);

  // Sends the emulation `o` asks for (the viewport only to a page's own session, `top`) as part of
  // `batch`.
  void apply_emulation(const std::string& session, const PageOptions& o, bool top,
                       ReplyBatch& batch);

  const LaunchOptions& options() const { return options_; }
  const std::string& product() const { return product_; }
  long pid() const { return pid_; }
  std::string stderr_tail();

 private:
  using After = std::vector<std::function<void()>>;
  void on_closed();
  void attached(const std::string& parent, json& p, After& after);
  void detached(const std::string& session, After& after);
  void setup_session(const std::string& session, const std::string& page_id, bool top);
  void page_event(const std::string& session, const std::string& method, json& p, After& after);
  void runtime_event(const std::string& session, const std::string& method, json& p);
  void network_event(const std::string& session, const std::string& method, json& p);
  void upsert_frame_tree(const std::string& session, const std::string& page_id, const json& tree);
  // The record of a frame, made (with its place in creation order) the first time it is named.
  FrameState& frame_record(const std::string& frame_id);
  // The fields a protocol Frame object carries, as the frame tree and navigations report them.
  FrameState& describe_frame(const json& frame, const std::string& session,
                             const std::string& page_id);
  void remove_frame(const std::string& frame_id);
  std::shared_ptr<PageState> page_of_session(const std::string& session);
  bool process_running();
  // The page, when it is there and open; throws like require_page otherwise. Under the lock.
  PageState& live_page(const std::string& page_id) const;

  // What the browser has told us. Events change it on the pipe's reader thread under `mutex_`;
  // handles read it under the same lock and wait on `cv_` for changes.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, SessionState> sessions_;
  std::map<std::string, std::shared_ptr<PageState>> pages_;
  std::map<std::string, FrameState> frames_;
  std::map<std::pair<std::string, std::string>, int> contexts_;  // (session, frame) -> context

  LaunchOptions options_;
  std::thread::id owner_;
  std::function<void()> step_guard_;
  platform::Child child_;
  std::mutex process_mutex_;
  long pid_ = -1;
  std::unique_ptr<Connection> conn_;
  std::thread stderr_thread_;
  std::atomic<bool> stop_stderr_{false};
  std::mutex stderr_mutex_;
  std::string stderr_tail_;
  std::string user_agent_;
  std::string product_;
  std::uint64_t seq_ = 0;
};

// The function source for an element operation: the selector engine, then `body`, a function
// expression called with `this` and the call's arguments.
std::string with_engine(std::string_view body);

std::string describe_exception(const json& details);

// "1500ms", as timeout messages write a wait.
inline std::string ms(Millis m) {
  return std::to_string(m.count()) + "ms";
}

}  // namespace vl::browser::detail
