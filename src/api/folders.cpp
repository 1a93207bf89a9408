#include "api/app.hpp"

namespace vl::api {

// The folder routes. The stream comes first: "events" would otherwise be read as a folder id.
void mount_folders(Router& r, const Services&) {
  mount_folder_events(r);
}

}  // namespace vl::api
