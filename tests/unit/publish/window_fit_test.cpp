#include <gtest/gtest.h>

#include "publish/window.hpp"

namespace vl::publish {
namespace {

TEST(FitScale, FollowsTheWindowWidth) {
  struct Case {
    int width;
    double scale;
  };
  const Case cases[] = {
      {1456, 1.0},                // exactly the page plus the frame
      {2560, 1.0},                // wider than the page
      {1455, 0.999},              // one pixel short
      {1000, 0.683}, {736, 0.5},  // the smallest scale still used
      {735, 1.0},                 // below it: no scaling at all
      {0, 1.0},      {-20, 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(fit_scale(c.width), c.scale) << c.width;
}

}  // namespace
}  // namespace vl::publish
