#include "contracts/posts.hpp"

#include "api/app.hpp"
#include "generate/post_types.hpp"

namespace vl::api {

void mount_posts(Router& r, const Services&) {
  // The screen takes the list from here because the ids are bound to the stored posts'.
  r.get("/posts/types", [](Request&) {
     contract::Page<contract::PostTypeItem> page;
     for (const auto& t : generate::post_types::available()) {
       page.items.push_back({std::string(t.id), std::string(t.label), std::string(t.description)});
     }
     page.total = static_cast<std::int64_t>(page.items.size());
     return page;
   }).summary = "글 종류";
}

}  // namespace vl::api
