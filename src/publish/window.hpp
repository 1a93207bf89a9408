#pragma once
// Where the browser window stands for each kind of work, and scaling the fixed-width page down to
// a narrow writing slot. Placement is decoration: a window that cannot be moved is logged and
// the work goes on.
#include <optional>
#include <type_traits>

namespace vl::browser {
class Page;
}

namespace vl::publish {

inline constexpr int kViewportWidth = 1440;
inline constexpr int kViewportHeight = 900;
inline constexpr double kMinScale = 0.5;
inline constexpr int kFramePx = 16;

// The page scale for a window of the given outer width: 1.0 when the page fits, or when fitting
// would shrink it below kMinScale (unreadable); otherwise inner/1440 to three decimals.
double fit_scale(int window_width);

// A window rectangle in screen coordinates, device-independent pixels.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Stores the slot for the next writing task, or clears it. Launches and moves nothing.
void stage(std::optional<Bounds> bounds);
// The slot waiting for the next writing task, if any.
std::optional<Bounds> staged();

// Writing: takes the staged slot (once), restores the window, moves it into the slot if there
// was one, and brings the page to the front.
void for_writing(browser::Page& page);
// Login: restores the window and brings the page to the front; the owner types there.
void for_login(browser::Page& page);
// Background reading: minimises the window. Call it after opening the page, since a new tab
// un-minimises the window.
void tuck_away(browser::Page& page);

namespace detail {
// Scales the page to the window's width; true when an override was sent.
bool begin_fit(browser::Page& page);
void end_fit(browser::Page& page);
// On the way out with an error: that error is what the caller must see.
void end_fit_quietly(browser::Page& page) noexcept;
}  // namespace detail

// Runs `work` with the whole 1440-pixel page scaled down to fit a narrow window, for work that
// only evaluates script: clicks miss their targets while the page is scaled. Scale 1 is back
// when it returns, also when it throws.
template <class F>
std::invoke_result_t<F&> fitted(browser::Page& page, F&& work) {
  const bool scaled = detail::begin_fit(page);
  if (!scaled) return work();
  auto guarded = [&]() -> std::invoke_result_t<F&> {
    try {
      return work();
    } catch (...) {
      detail::end_fit_quietly(page);
      throw;
    }
  };
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    guarded();
    detail::end_fit(page);
  } else {
    auto result = guarded();
    detail::end_fit(page);
    return result;
  }
}

}  // namespace vl::publish
