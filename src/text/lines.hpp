#pragma once
// Rewriting a text line by line where only "\n" ends a line (a "\r" before it stays with the
// line), so that a body keeps every other byte it had.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::text {

// Each line of `s` (the empty piece after a final "\n" included) passed through `keep`: nothing
// drops the line and its line end, a text replaces it. The kept lines are joined by "\n".
std::string map_lines(std::string_view s,
                      const std::function<std::optional<std::string>(std::string_view)>& keep);

}  // namespace vl::text
