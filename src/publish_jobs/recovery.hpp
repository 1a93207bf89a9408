#pragma once
// Publish jobs the app's exit left half-done, closed when the engine starts. The engine dies with
// the app, and a job left running would block the next publish, logout and store moves for ever;
// closing it must never risk a second publish, so a job that may have pressed the blog's confirm
// button is closed as "may be out" and a retry only looks.
#include <map>
#include <string>

#include "db/connection.hpp"

namespace vl::publish_jobs {

// Post id -> whether that post's interrupted job may have been submitted (true wins when a post
// had several). Runs before any request is served.
std::map<std::string, bool> recover_interrupted(db::Db& db);

}  // namespace vl::publish_jobs
