#include "api/app.hpp"

#include "api/errors.hpp"
#include "core/crypto.hpp"

namespace vl::api {

namespace {

struct Group {
  void (*mount)(Router&, const Services&);
  bool corpus_only;
};

// Mount order is the order of route matching. Each area adds its line in its place:
// /health, /ai, /blog, /corpus, /folders, /insights, /places, /posts, /publish, /reference,
// /settings, /style, /transfer, /notifications, /storage, /checkup, /usage.
constexpr Group kGroups[] = {
    {[](Router& r, const Services&) { mount_health(r); }, false},
    {[](Router& r, const Services& s) { mount_ai(r, s.gateway); }, false},
    {[](Router& r, const Services& s) { mount_settings(r, s.gateway); }, false},
};

}  // namespace

App::App(AppOptions options, Services services)
    : options_(std::move(options)), router_(services.background) {
  for (const auto& g : kGroups) {
    // Without the corpus setting its paths answer 404 like any unknown path.
    if (g.corpus_only && !options_.enable_corpus) continue;
    g.mount(router_, services);
  }
  mount_docs(router_, *this);
  if (options_.test_routes) mount_test_routes(router_);
}

Response App::handle(Request& req) const {
  try {
    const std::string given = req.header("X-VL-Token").value_or("");
    // The engine's token is never empty, so an empty header can never pass.
    if (options_.token.empty() || !constant_time_equal(given, options_.token)) {
      throw HttpError(401, "invalid token");
    }
    return router_.dispatch(req);
  } catch (...) {
    return error_response(std::current_exception());
  }
}

}  // namespace vl::api
