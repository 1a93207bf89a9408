#include "contracts/places.hpp"

#include "api/app.hpp"
#include "core/errors.hpp"
#include "crawl/search.hpp"
#include "publish/session_service.hpp"
#include "text/space.hpp"

namespace vl::api {

void mount_places(Router& r, const Services& services) {
  publish::SessionService& session = services.session;
  r.post("/places/search", [&session](Request&, contract::SearchPlacesRequest body) {
     const std::string query = text::collapse_space(body.query);
     if (query.empty()) {
       throw EngineError("places.empty_query", "무엇을 찾을지 넣어주세요.", 422);
     }
     // Nothing found is an empty page, not an error: the owner changes the words.
     contract::Page<contract::PlaceCandidate> page;
     // Held for the whole search, so a disconnect cannot take the browser away half-way.
     const auto browser = session.browser();
     for (auto& c : crawl::find_places(*browser, query)) {
       page.items.push_back(
           {std::move(c.place_id), std::move(c.name), std::move(c.hint), std::move(c.keyword)});
     }
     page.total = static_cast<std::int64_t>(page.items.size());
     return page;
   }).summary = "장소 후보 찾기";
}

}  // namespace vl::api
