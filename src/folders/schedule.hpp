#pragma once
// What a route calls, after its answer has gone out, to carry a folder on: the pipeline run.
#include <functional>
#include <string>

namespace vl::folders {

// Runs on the background executor, opening its own connection.
using RunPipeline = std::function<void(const std::string& folder_id)>;

// The run until the pipeline exists: it only notes the call, and the folder stays ready.
void pipeline_not_wired(const std::string& folder_id);

}  // namespace vl::folders
