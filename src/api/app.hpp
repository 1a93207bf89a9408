#pragma once
// The HTTP application: token check, the route groups in their mount order, error mapping.
#include <functional>
#include <string>

#include "api/router.hpp"

namespace vl::api {

struct AppOptions {
  std::string token;
  bool enable_corpus = false;
  bool serve_docs = false;   // the interactive page exists only at debug log level
  bool test_routes = false;  // development builds only: routes the end-to-end tests drive
};

class App {
 public:
  // `background` runs the work routes schedule after their response.
  App(AppOptions options, Executor& background);

  Router& router() { return router_; }
  const Router& router() const { return router_; }
  const AppOptions& options() const { return options_; }

  // Handles one request completely: the token first, then routing, then the handler; every
  // failure becomes an ApiError response.
  Response handle(Request& req) const;

 private:
  AppOptions options_;
  Router router_;
};

// Route groups, each in its own file.
void mount_health(Router& r);
void mount_ai(Router& r);
void mount_settings(Router& r);
void mount_docs(Router& r, const App& app);
void mount_test_routes(Router& r);

}  // namespace vl::api
