#include "publish/window.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>
#include <utility>

#include "browser/errors.hpp"
#include "browser/page.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"

namespace vl::publish {

namespace {

constexpr log::Logger window_log("vellora.publish.window");

std::mutex slot_mutex;
std::optional<Bounds>& slot() {
  static std::optional<Bounds> s;
  return s;
}

std::optional<Bounds> take_slot() {
  std::lock_guard lock(slot_mutex);
  return std::exchange(slot(), std::nullopt);
}

// A post must never fail because its window could not be moved.
template <class F>
void decoration(const char* action, F&& step) {
  try {
    step();
  } catch (const browser::BrowserError& e) {
    window_log.warning("크롬 창 자리를 바꾸지 못했다 — 일은 계속한다",
                       {{"action", action}, {"error", exception_type_name(e)}});
  }
}

}  // namespace

double fit_scale(int window_width) {
  const int inner = window_width - kFramePx;
  if (inner >= kViewportWidth) return 1.0;
  const double scale = std::round(inner * 1000.0 / kViewportWidth) / 1000.0;
  return scale < kMinScale ? 1.0 : scale;
}

void stage(std::optional<Bounds> bounds) {
  std::lock_guard lock(slot_mutex);
  slot() = bounds;
}

std::optional<Bounds> staged() {
  std::lock_guard lock(slot_mutex);
  return slot();
}

void for_writing(browser::Page& page) {
  // Taken even if the move fails: a slot belongs to one post, and the shell may have left the
  // side-by-side layout by the next one.
  const auto bounds = take_slot();
  decoration("for_writing", [&] {
    page.set_window_state(browser::WindowState::normal);
    // A minimised window takes no position, hence the second call after the restore.
    if (bounds) page.set_window_bounds(bounds->left, bounds->top, bounds->width, bounds->height);
  });
  page.bring_to_front();
}

void for_login(browser::Page& page) {
  decoration("for_login", [&] { page.set_window_state(browser::WindowState::normal); });
  page.bring_to_front();
}

void tuck_away(browser::Page& page) {
  decoration("tuck_away", [&] { page.set_window_state(browser::WindowState::minimized); });
}

namespace detail {

bool begin_fit(browser::Page& page) {
  bool scaled = false;
  decoration("fit", [&] {
    const auto width = page.evaluate("() => window.outerWidth");
    const double scale = fit_scale(width.is_number() ? width.get<int>() : kViewportWidth);
    if (scale < 1.0) {
      page.set_page_scale(scale);
      scaled = true;
    }
  });
  return scaled;
}

void end_fit(browser::Page& page) {
  page.set_page_scale(1.0);
}

void end_fit_quietly(browser::Page& page) noexcept {
  try {
    page.set_page_scale(1.0);
  } catch (const std::exception& e) {
    window_log.warning("페이지 배율을 되돌리지 못했다", {{"error", exception_type_name(e)}});
  } catch (...) {
    window_log.warning("페이지 배율을 되돌리지 못했다", {{"error", "unknown"}});
  }
}

}  // namespace detail

}  // namespace vl::publish
