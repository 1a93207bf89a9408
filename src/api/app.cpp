#include "api/app.hpp"

#include "api/errors.hpp"
#include "core/crypto.hpp"

namespace vl::api {

App::App(AppOptions options) : options_(std::move(options)) {
  // Mount order is the order of route matching. Groups not built yet are absent:
  // /health, /ai, /blog, /corpus (only with enable_corpus), /folders, /insights, /places, /posts,
  // /publish, /reference, /settings, /style, /transfer, /notifications, /storage, /checkup, /usage.
  mount_health(router_);
  mount_docs(router_, *this);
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
