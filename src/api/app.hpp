#pragma once
// The HTTP application: token check, the route groups in their mount order, error mapping.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.hpp"

namespace vl::llm {
class Gateway;
}
namespace vl::folders {
class PhotoStore;
class Pipeline;
}  // namespace vl::folders
namespace vl::publish {
class SelectorPacks;
class SessionService;
}  // namespace vl::publish
namespace vl::generate::post_progress {
class DeltaBuffer;
}
namespace vl::db {
class Db;
}
namespace vl::settings {
class Service;
}
namespace vl::notifications::notices {
class Notices;
}

namespace vl::api {

// Re-measures a post after a human save; implemented by the quality gates.
struct PostChecks {
  virtual ~PostChecks() = default;
  // The deterministic gates on the post's current body, recorded before the answer; returns the
  // work that asks the model judges, to run after it (empty when there is none). No model is
  // called here: a stalled provider must not hold an owner's save. Throws EngineError.
  virtual std::function<void()> run(db::Db& db, const std::string& post_id) = 0;
  // Only the deterministic gates that depend on sponsorship, recorded.
  virtual void recheck_sponsor(db::Db& db, const std::string& post_id) = 0;
};

// Writes a queued post from its topic, after the answer of the request that created it.
using PostGeneration = std::function<void(const std::string& post_id)>;

// What the routes work with: made at start by the caller, which keeps them alive as long as the
// App.
struct Services {
  Executor& background;  // runs the work routes schedule after their response
  llm::Gateway& gateway;
  folders::PhotoStore& photos;  // the owner's photos and the store-wide "moving" flag
  // Carries folders on after their commands have answered; one run per folder.
  folders::Pipeline& pipeline;
  // Lists and discards downloaded selector packs; the one that also fetches them.
  publish::SelectorPacks& selectors;
  PostChecks& checks;
  // The live text of posts being written, shared by their generation and the post stream.
  generate::post_progress::DeltaBuffer& deltas;
  // The owner's blog session and the one browser, which every page the engine reads runs in.
  publish::SessionService& session;
  // The owner's settings as one object.
  settings::Service& settings;
  // The operator notices' fetcher, with the time of its last fetch.
  notifications::notices::Notices& notices;
  // Topic-based generation is not built yet: the engine leaves this empty, so a new post stays
  // queued until it is.
  PostGeneration generate_post = {};
};

struct AppOptions {
  std::string token;
  bool enable_corpus = false;
  bool serve_docs = false;   // the interactive page exists only at debug log level
  bool test_routes = false;  // development builds only: routes the end-to-end tests drive
};

class App {
 public:
  App(AppOptions options, Services services);

  Router& router() { return router_; }
  const Router& router() const { return router_; }
  const AppOptions& options() const { return options_; }

  // Asked by the transport as soon as a request's head is read, before any of its body: the token
  // first, then the route, then the body's declared size. A refusal is answered without reading
  // the body.
  struct Admission {
    std::optional<Response> refusal;
    std::size_t max_body = 0;
  };
  Admission admit(std::string_view method, std::string_view path,
                  std::optional<std::string_view> token) const;

  // Handles one admitted request: routing, then the handler; every failure becomes an ApiError
  // response. The token is checked again here, so no path to a handler ever skips it.
  Response handle(Request& req) const;

 private:
  bool token_ok(std::string_view given) const;

  AppOptions options_;
  Router router_;
};

// Route groups, each in its own file.
void mount_health(Router& r);
void mount_ai(Router& r, llm::Gateway& gateway);
void mount_settings(Router& r, const Services& s);
void mount_selectors(Router& r, publish::SelectorPacks& packs);  // mounted with /settings
void mount_folders(Router& r, const Services& services);
void mount_folder_events(Router& r);  // mounted by mount_folders, ahead of /folders/{folderId}
void mount_folder_commands(Router& r, const Services& services);  // mounted by mount_folders
void mount_places(Router& r, const Services& services);
void mount_posts(Router& r, const Services& services);
// Mounted by mount_posts.
void mount_post_events(Router& r, generate::post_progress::DeltaBuffer& deltas);
void mount_publish(Router& r, publish::SessionService& session);
void mount_insights(Router& r, const llm::Gateway& gateway);
void mount_app_usage(Router& r);
void mount_notifications(Router& r, notifications::notices::Notices& notices);
void mount_docs(Router& r, const App& app);
void mount_test_routes(Router& r);

}  // namespace vl::api
