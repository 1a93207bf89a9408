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
    {[](Router& r, const Services& s) { mount_folders(r, s); }, false},
    {[](Router& r, const Services& s) { mount_insights(r, s.gateway); }, false},
    {[](Router& r, const Services& s) { mount_places(r, s); }, false},
    {[](Router& r, const Services& s) { mount_posts(r, s); }, false},
    {[](Router& r, const Services& s) { mount_publish(r, s.session); }, false},
    {[](Router& r, const Services& s) { mount_settings(r, s); }, false},
    {[](Router& r, const Services& s) { mount_selectors(r, s.selectors); }, false},
    {[](Router& r, const Services&) { mount_app_usage(r); }, false},
    {[](Router& r, const Services& s) { mount_notifications(r, s.notices); }, false},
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

bool App::token_ok(std::string_view given) const {
  // The engine's token is never empty, so an empty header can never pass.
  return !options_.token.empty() && constant_time_equal(given, options_.token);
}

App::Admission App::admit(std::string_view method, std::string_view path,
                          std::optional<std::string_view> token) const {
  Admission a;
  try {
    if (!token_ok(token.value_or(""))) throw HttpError(401, "invalid token");
    const auto m = router_.match(method, path);
    if (!m.route) {
      if (m.allowed.empty()) throw HttpError(404, "Not Found");
      throw HttpError(405, "Method Not Allowed");
    }
    a.max_body = m.route->max_body;
  } catch (...) {
    a.refusal = error_response(std::current_exception());
  }
  return a;
}

Response App::handle(Request& req) const {
  try {
    if (!token_ok(req.header("X-VL-Token").value_or(""))) throw HttpError(401, "invalid token");
    return router_.dispatch(req);
  } catch (...) {
    return error_response(std::current_exception());
  }
}

}  // namespace vl::api
