#pragma once
// Where the browser window stands for each kind of work, and scaling the fixed-width page down to
// a narrow writing slot.
namespace vl::publish {

inline constexpr int kViewportWidth = 1440;
inline constexpr int kViewportHeight = 900;
inline constexpr double kMinScale = 0.5;
inline constexpr int kFramePx = 16;

// The page scale for a window of the given outer width: 1.0 when the page fits, or when fitting
// would shrink it below kMinScale (unreadable); otherwise inner/1440 to three decimals.
double fit_scale(int window_width);

}  // namespace vl::publish
