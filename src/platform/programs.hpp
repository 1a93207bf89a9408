#pragma once
// Finding installed programs and the privileges we run with.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vl::platform {

// A regular file we may execute.
bool is_executable_file(const std::filesystem::path& p);
// The first executable called `name` in the PATH folders (Windows: with PATHEXT endings).
std::optional<std::filesystem::path> find_on_path(std::string_view name);
// Whether the process runs with full administrative rights (root). Chromium refuses its sandbox
// there, so the browser layer has to switch it off.
bool running_as_root();

}  // namespace vl::platform
