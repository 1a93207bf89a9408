#pragma once
// A way to find elements in a frame, resolved anew at every use. Reads and actions wait until an
// element is there; an unindexed locator acts on its first match. Time-outs quote the selector.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/frame.hpp"
#include "browser/selector.hpp"
#include "browser/types.hpp"

namespace vl::browser {

struct ClickOptions {
  int click_count = 1;  // 1 to 3; 3 selects a line of text
  bool force = false;   // skip the visible, stable, enabled and hit-target checks
  Millis timeout = kDefaultTimeout;
};

class Locator {
 public:
  Locator(Frame frame, std::vector<SelectorStep> steps, std::string description);

  Locator locator(std::string_view selector) const;
  Locator first() const { return nth(0); }
  Locator last() const { return nth(-1); }
  Locator nth(int index) const;
  const std::string& description() const { return description_; }
  const Frame& frame() const { return frame_; }

  // No waiting.
  int count() const;
  bool is_visible() const;
  std::vector<std::string> all_inner_texts() const;
  std::vector<std::string> all_attributes(std::string_view name) const;

  // `visible`: some match is visible; `hidden`: none is; `attached`/`detached`: any match or none.
  void wait_for(ElementState state = ElementState::visible, Millis timeout = kDefaultTimeout) const;

  // Wait until the element is attached, then read it.
  std::string inner_text(Millis timeout = kDefaultTimeout) const;
  std::string text_content(Millis timeout = kDefaultTimeout) const;
  std::optional<std::string> attribute(std::string_view name,
                                       Millis timeout = kDefaultTimeout) const;
  std::string input_value(Millis timeout = kDefaultTimeout) const;
  bool is_checked(Millis timeout = kDefaultTimeout) const;
  bool is_enabled(Millis timeout = kDefaultTimeout) const;
  // Calls `function` with the element as its first argument, then `args`.
  Json evaluate(std::string_view function, const Json& args,
                Millis timeout = kDefaultTimeout) const;

  // Actions.
  void click(const ClickOptions& options = {}) const;
  // Clicks when unchecked and verifies the box is checked afterwards (and the reverse).
  void check(Millis timeout = kDefaultTimeout) const;
  void uncheck(Millis timeout = kDefaultTimeout) const;
  // Chooses the option whose value or label is `value_or_label`; returns the select's value.
  std::string select_option(std::string_view value_or_label,
                            Millis timeout = kDefaultTimeout) const;
  // Replaces the text of an input, text area or editable element.
  void fill(std::string_view text, Millis timeout = kDefaultTimeout) const;
  void focus(Millis timeout = kDefaultTimeout) const;
  // Focuses, then types key by key with `delay` between keys.
  void type(std::string_view text, Millis delay = Millis(0),
            Millis timeout = kDefaultTimeout) const;
  void press(std::string_view key, Millis timeout = kDefaultTimeout) const;
  void set_input_files(const std::vector<std::filesystem::path>& files,
                       Millis timeout = kDefaultTimeout) const;
  void scroll_into_view(Millis timeout = kDefaultTimeout) const;

 private:
  struct Handle;
  Json steps_json() const;
  Json read(std::string_view op, const Json& arg, Millis timeout, std::string_view what) const;
  std::optional<Handle> resolve(Millis timeout) const;
  template <class F>
  void act(std::string_view what, Millis timeout, F&& attempt) const;
  void set_checked(bool want, Millis timeout) const;

  Frame frame_;
  std::vector<SelectorStep> steps_;
  std::string description_;
};

}  // namespace vl::browser
