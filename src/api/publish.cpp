/*
 * Exposes the login session and the place of the writing window as HTTP routes. The session routes
 * all work on the one SessionService passed in; their handlers keep a reference to it, so it must
 * outlive the router. The stage routes hold no service and go through publish::stage, with bounds
 * to set the place and nullopt to clear it.
 */
#include "contracts/publish.hpp"

#include "api/app.hpp"
#include "publish/session_service.hpp"
#include "publish/window.hpp"

namespace vl::api {

void mount_publish(Router& r, publish::SessionService& session) {
  r.get("/publish/session", [&session](Request& req) {
     const auto q = req.query_as<contract::SessionStatusQuery>();
     return session.status(req.db(), false, q.check);
   }).summary = "네이버 로그인 상태";

  r.post("/publish/session/login", [&session](Request& req) {
     const auto q = req.query_as<contract::LoginQuery>();
     // Only the waiting form is lent the request's connection, which closes when the request ends;
     // start_login gets none.
     return q.wait ? session.open_login(req.db()) : session.start_login();
   }).summary = "네이버 로그인 창 열기";

  r.post("/publish/session/disconnect", [&session](Request& req) {
     session.disconnect(req.db());
     return Response::no_content();
   }).summary = "네이버 연결 끊기";

  // The slot is kept for the next writing task: nothing is launched or moved now.
  r.put("/publish/stage", [](Request&, contract::BrowserStageRequest in) {
     publish::stage(publish::Bounds{static_cast<int>(in.left), static_cast<int>(in.top),
                                    static_cast<int>(in.width), static_cast<int>(in.height)});
     return Response::no_content();
   }).summary = "글쓰기 창 자리 정하기";

  r.del("/publish/stage", [](Request&) {
     publish::stage(std::nullopt);
     return Response::no_content();
   }).summary = "글쓰기 창 자리 지우기";
}

}  // namespace vl::api
