#pragma once
// The scheduled time of a post as the routes that take one store it.
#include <string>

namespace vl::api {

// As sent when it names its offset, else read as Korean time (UTC+9, no summer time) and stored
// with "+09:00"; the owner's screen shows Korean time. Throws a 422 for a text that is not a time
// and for a time already past.
std::string stored_publish_at(const std::string& sent);

}  // namespace vl::api
