#include "api/app.hpp"

namespace vl::api {

void mount_folder_events(Router&) {}

}  // namespace vl::api
