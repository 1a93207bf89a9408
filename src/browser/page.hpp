#pragma once
// One tab (or popup) of the browser. A handle: copies refer to the same page; once the page is
// gone every call throws TargetClosedError, and BrowserClosedError once the browser is.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/frame.hpp"
#include "browser/locator.hpp"
#include "browser/types.hpp"

namespace vl::browser {

namespace detail {
class Core;
}

struct NavigateOptions {
  WaitUntil wait_until = WaitUntil::load;
  Millis timeout = kDefaultTimeout;
};

class FileChooser {
 public:
  FileChooser(std::shared_ptr<detail::Core> core, std::string session, int backend_node_id,
              bool multiple);
  bool multiple() const { return multiple_; }
  void set_files(const std::vector<std::filesystem::path>& files) const;

 private:
  std::shared_ptr<detail::Core> core_;
  std::string session_;
  int backend_node_id_;
  bool multiple_;
};

class Page {
 public:
  Page(std::shared_ptr<detail::Core> core, std::string target_id);

  const std::string& target_id() const { return target_id_; }
  bool is_closed() const;
  std::string url() const;
  std::string title() const;

  NavigationResult navigate(std::string_view url, const NavigateOptions& options = {});
  NavigationResult reload(const NavigateOptions& options = {});
  // Runs `trigger` (a click, a script) and waits for the navigation it starts.
  NavigationResult wait_for_navigation(const std::function<void()>& trigger,
                                       const NavigateOptions& options = {});
  void wait_for_load_state(WaitUntil state = WaitUntil::load, Millis timeout = kDefaultTimeout);
  void bring_to_front();
  // Closes the tab. With `run_before_unload` the page's unload question is asked (and answered).
  void close(bool run_before_unload = false, Millis timeout = kDefaultTimeout);

  Frame main_frame() const;
  // The main frame first, then the others in tree order.
  std::vector<Frame> frames() const;
  std::optional<Frame> frame_by_name(std::string_view name) const;
  std::optional<Frame> frame_by_name_prefix(std::string_view prefix) const;
  // Waits until a frame with this name (or, with `prefix`, a name starting with it) exists.
  Frame wait_for_frame(std::string_view name, bool prefix = false,
                       Millis timeout = kDefaultTimeout) const;

  Locator locator(std::string_view selector) const;
  Json evaluate(std::string_view function, const Json& args,
                Millis timeout = kDefaultTimeout) const;
  Json evaluate(std::string_view function) const;
  std::string content(Millis timeout = kDefaultTimeout) const;
  FetchResult fetch(std::string_view url, const FetchOptions& options = {}) const;

  // Keyboard and mouse, as the user would use them (the focused element receives keys).
  void type_text(std::string_view text, Millis delay = Millis(0));
  void press(std::string_view key);  // "Enter", "End", "Control+A", "a"
  void insert_text(std::string_view text);
  void mouse_click(double x, double y, int click_count = 1);

  // PNG of the visible viewport.
  std::string screenshot(Millis timeout = kDefaultTimeout);

  // JavaScript dialogs are answered at once: accepted unless told otherwise; "leave page"
  // questions are always accepted so that nothing blocks.
  void set_dialog_response(bool accept, std::string prompt_text = {});
  std::vector<Dialog> dialogs() const;

  // Intercepts the file chooser that `trigger` opens instead of showing the system dialog.
  FileChooser wait_for_file_chooser(const std::function<void()>& trigger,
                                    Millis timeout = kDefaultTimeout);

  // Requests of this page and its frames, oldest first (the newest 1000 are kept).
  std::vector<RequestRecord> requests(std::string_view url_part = {}) const;
  int pending_requests(std::string_view url_part) const;
  void clear_requests();
  // The body of a finished request, decoded to bytes.
  std::string response_body(const RequestRecord& request);

  // The browser window holding the page.
  WindowBounds window_bounds();
  void set_window_state(WindowState state);
  // Moves and sizes the window (it must be in the normal state).
  void set_window_bounds(int left, int top, int width, int height);
  // Scales the whole page view (1.0 undoes); the layout keeps the page's viewport size.
  void set_page_scale(double scale);
  std::optional<Viewport> viewport() const;
  // Changes this page's emulation (viewport, locale, time zone) from now on.
  void emulate(const PageOptions& options);

 private:
  NavigationResult wait_for_document(const std::string& loader, WaitUntil until, Millis timeout,
                                     const std::string& what);
  int window_id();

  std::shared_ptr<detail::Core> core_;
  std::string target_id_;
};

}  // namespace vl::browser
