#pragma once
// Failure traces: what a page looked like when a browser step failed, as a screenshot and the DOM
// of every frame, kept under the data folder for the newest jobs only. Written on the browser
// owner's thread. Cookies and browser storage are never dumped.
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vl::browser {
class Page;
}

namespace vl::publish::artifacts {

// Trace folders kept by prune.
inline constexpr int kKeepJobs = 20;

// How long one trace may wait on the page: a hung editor frame must not hold the browser owner's
// thread for the layer's default half minute.
struct Limits {
  std::chrono::milliseconds screenshot{10000};
  std::chrono::milliseconds frame{5000};
};

// "publish-artifacts" under the data folder.
std::filesystem::path root();

// Saves "{step}-{stamp}.png" and "{step}-{stamp}.html" in the job's folder (stamp: local HHMMSS)
// and prunes. Answers the screenshot's path, or nothing when no trace could be saved. Never throws:
// the caller's own failure has already happened and is what must be reported.
std::optional<std::filesystem::path> capture(browser::Page& page, std::string_view job_id,
                                             std::string_view step,
                                             const Limits& limits = {}) noexcept;

// Removes all but the `keep` newest trace folders (by modification time); answers how many went.
int prune(int keep = kKeepJobs) noexcept;

// The file-system name for a job id or a step: the text itself when it is a plain name; otherwise
// separators, control and reserved characters become '_', so that it stays one folder level
// below root() on every platform ("../x" → ".._x", ".." → "__", "" → "_", "CON" → "_CON").
std::string path_component(std::string_view text);

// The short type name of a failure for traces ("TargetClosedError", not the qualified name).
std::string error_type(const std::exception& e);

}  // namespace vl::publish::artifacts
