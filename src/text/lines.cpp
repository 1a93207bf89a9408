/*
 * Cuts the text at each line feed and joins what the callback returns.
 */
#include "text/lines.hpp"

namespace vl::text {

std::string map_lines(std::string_view s,
                      const std::function<std::optional<std::string>(std::string_view)>& keep) {
  std::string out;
  out.reserve(s.size());
  bool first = true;
  while (true) {
    const auto nl = s.find('\n');
    if (auto line = keep(s.substr(0, nl))) {
      // Testing `out` for emptiness would lose the separator after a kept empty first line.
      if (!first) out += '\n';
      first = false;
      out += *line;
    }
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace vl::text
