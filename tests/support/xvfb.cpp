#include "support/xvfb.hpp"

#include <stdexcept>

#include "platform/programs.hpp"
#include "platform/system.hpp"

namespace vl::test {

std::unique_ptr<Xvfb> Xvfb::start_if_needed(int width, int height) {
  if (auto d = platform::getenv_str("DISPLAY"); d && !d->empty()) return nullptr;
  auto program = platform::find_on_path("Xvfb");
  if (!program) throw std::runtime_error("Xvfb is not installed (scripts/install-deps)");
  platform::SpawnOptions so;
  so.program = *program;
  // The server picks a free display itself and writes its number to descriptor 3 once it
  // accepts clients, so there is neither a race for a number nor a wait by time.
  so.args = {"-displayfd",
             "3",
             "-screen",
             "0",
             std::to_string(width) + "x" + std::to_string(height) + "x24",
             "-nolisten",
             "tcp"};
  so.pipe_stdin = false;
  so.pipe_stdout = false;
  so.pipe_stderr = false;
  so.extra_pipes = {{3, false}};
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->child_ = platform::spawn(so);
  std::string number;
  const auto fd = x->child_.extra_fd(3);
  while (number.find('\n') == std::string::npos) {
    auto chunk = platform::read_some(fd, 64, std::chrono::milliseconds(15000));
    if (!chunk || chunk->empty()) {
      x->child_.kill();
      x->child_.wait();
      throw std::runtime_error("Xvfb did not start");
    }
    number += *chunk;
  }
  number.resize(number.find('\n'));
  x->display_ = ":" + number;
  platform::setenv_str("DISPLAY", x->display_);
  return x;
}

Xvfb::~Xvfb() {
  child_.terminate();
  if (!child_.wait_for(std::chrono::milliseconds(3000))) {
    child_.kill();
    child_.wait();
  }
}

}  // namespace vl::test
