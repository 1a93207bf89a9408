#include "api/app.hpp"
#include "contracts/base.hpp"
#include "core/log.hpp"

namespace vl::api {

namespace {

constexpr log::Logger test_routes_log("vellora.api.test");

}  // namespace

// Lets the end-to-end tests see, through the real binary, that work a route schedules after its
// answer actually runs on the engine's background executor.
void mount_test_routes(Router& r) {
  r.post("/_test/after-response", [](Request& req) {
     const std::string path = req.path();
     req.after_response([path] { test_routes_log.info("예약 작업 실행", {{"path", path}}); });
     return Response::json({{"scheduled", true}}, 202);
   }).summary = "예약 작업 시험";
}

}  // namespace vl::api
