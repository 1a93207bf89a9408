#pragma once
// Reading in the background: a page of its own in the engine's one window, minimised out of the
// owner's way, and closed whatever the work did. A failed close never hides the work's own error.
#include <utility>

#include "browser/browser.hpp"
#include "browser/page.hpp"
#include "publish/window.hpp"

namespace vl::publish {

// For a way out with an error: that error is the one to report.
inline void close_quietly(browser::Page& page) noexcept {
  try {
    if (!page.is_closed()) page.close();
  } catch (const std::exception&) {
    // Nothing more to do with a page that cannot be closed.
  }
}

template <class Work>
auto on_background_page(browser::Browser& b, Work&& work) {
  browser::Page page = b.new_page();
  try {
    tuck_away(page);
    auto out = std::forward<Work>(work)(page);
    page.close();
    return out;
  } catch (...) {
    close_quietly(page);
    throw;
  }
}

}  // namespace vl::publish
