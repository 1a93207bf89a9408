#include "publish/window.hpp"

#include <cmath>

namespace vl::publish {

double fit_scale(int window_width) {
  const int inner = window_width - kFramePx;
  if (inner >= kViewportWidth) return 1.0;
  const double scale = std::round(inner * 1000.0 / kViewportWidth) / 1000.0;
  return scale < kMinScale ? 1.0 : scale;
}

}  // namespace vl::publish
