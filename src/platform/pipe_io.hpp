#pragma once
// Anonymous pipes for talking to a child over extra descriptors (and for tests that play the
// child).
#include <cstdint>

namespace vl::platform {

struct PipeEnds {
  std::intptr_t read = -1;
  std::intptr_t write = -1;
};

// Both ends close-on-exec, so no other child inherits them. Throws std::system_error.
PipeEnds make_pipe();

}  // namespace vl::platform
