// The shell's side of the usage counts: it reads the finished days, sends them on with its own
// call, then names the last day its server received.
#include "contracts/app_usage.hpp"
#include "api/app.hpp"
#include "app_usage/usage_counts.hpp"
#include "core/clock.hpp"

namespace vl::api {

namespace {

contract::UsagePending pending_to_wire(const std::optional<app_usage::UsagePayload>& payload) {
  contract::UsagePending out;
  if (!payload) return out;
  contract::UsagePayload wire;
  wire.v = payload->format;
  for (const auto& day : payload->days) wire.days.push_back({day.day, day.counts});
  out.payload = std::move(wire);
  return out;
}

}  // namespace

void mount_app_usage(Router& r) {
  r.get("/usage/pending", [](Request& req) {
     return pending_to_wire(app_usage::pending(req.db(), clock()->now()));
   }).summary = "보낼 사용 횟수";
  r.post("/usage/ack", [](Request& req, contract::UsageAckRequest body) {
     return contract::UsageAckResponse{app_usage::ack(req.db(), body.day, clock()->now())};
   }).summary = "사용 횟수 받음 확인";
}

}  // namespace vl::api
