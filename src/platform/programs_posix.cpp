/*
 * Finds executables and tells whether we run as root. find_on_path takes the PATH folders in
 * order, and the first file that passes is_executable_file wins.
 */
#include <unistd.h>

#include <string>

#include "platform/programs.hpp"
#include "platform/system.hpp"

namespace vl::platform {

bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  // Folders can carry the execute bit too, so access alone would accept them.
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const auto path = getenv_str("PATH");
  if (!path || name.empty()) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    // For the last folder `colon` is npos, and substr then takes all that is left.
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = path_from_utf8(dir) / path_from_utf8(name);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace vl::platform
