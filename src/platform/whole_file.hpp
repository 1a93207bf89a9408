#pragma once
// Files replaced whole: a reader at the same moment, or after a crash, finds the old contents or
// the new, never a part.
#include <filesystem>
#include <string_view>

namespace vl::platform {

// Writes `bytes` to "<target>.part" and renames it over `target`; the folder must exist. On
// failure the ".part" is removed and the error (std::runtime_error or
// std::filesystem::filesystem_error) is rethrown, leaving `target` as it was.
void write_whole_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vl::platform
