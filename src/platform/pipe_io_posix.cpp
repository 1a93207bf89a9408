/*
 * Makes a pipe and hands back its two ends by role.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/pipe_io.hpp"

namespace vl::platform {

PipeEnds make_pipe() {
  int fds[2];
  // pipe2 sets the flag as the descriptors appear, so a spawn on another thread cannot slip in
  // between.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  return {fds[0], fds[1]};
}

}  // namespace vl::platform
