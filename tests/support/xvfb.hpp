#pragma once
// A virtual X screen for headed browser tests on machines without a display.
#include <memory>
#include <string>

#include "platform/process.hpp"

namespace vl::test {

class Xvfb {
 public:
  // Starts `Xvfb` on a free display and points DISPLAY at it, when DISPLAY is unset or empty;
  // nullptr when a display is there already. Throws std::runtime_error when it cannot start.
  static std::unique_ptr<Xvfb> start_if_needed(int width = 1920, int height = 1080);
  ~Xvfb();  // stops the server
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  Xvfb() = default;
  platform::Child child_;
  std::string display_;
};

}  // namespace vl::test
