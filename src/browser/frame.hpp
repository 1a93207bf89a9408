#pragma once
// One frame of a page, in the page's process or in its own (cross-site iframes). Scripts run in
// the frame's main world; values travel as JSON arguments, never inside script text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/types.hpp"

namespace vl::browser {

namespace detail {
class Core;
}
class Locator;

struct FetchOptions {
  bool binary = false;  // the body comes back byte for byte (Base64 on the wire)
  Millis timeout = kDefaultTimeout;
};

class Frame {
 public:
  Frame(std::shared_ptr<detail::Core> core, std::string page_id, std::string frame_id);

  const std::string& id() const { return frame_id_; }
  const std::string& page_id() const { return page_id_; }
  std::string name() const;
  std::string url() const;
  std::optional<std::string> parent_id() const;
  bool is_main() const { return frame_id_ == page_id_; }
  bool is_detached() const;

  // Calls `function` (a JavaScript function expression, may be async) with `args` (a JSON array,
  // one element per parameter) and returns its result by value; promises are awaited.
  Json evaluate(std::string_view function, const Json& args,
                Millis timeout = kDefaultTimeout) const;
  Json evaluate(std::string_view function) const;

  Locator locator(std::string_view selector) const;
  // The frame's document as HTML (doctype and outer HTML of the root element).
  std::string content(Millis timeout = kDefaultTimeout) const;
  // A GET made by the page itself with its cookies (credentials included); cookie values never
  // reach the engine. Same-origin addresses, or ones that allow the page's origin.
  FetchResult fetch(std::string_view url, const FetchOptions& options = {}) const;

 private:
  friend class Locator;
  std::shared_ptr<detail::Core> core_;
  std::string page_id_;
  std::string frame_id_;
};

}  // namespace vl::browser
