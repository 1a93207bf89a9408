#include "contracts/insights.hpp"
#include "api/app.hpp"
#include "insights/alerts.hpp"

namespace vl::api {

// Nothing to say is an empty page; the shell then shows no card.
void mount_insights(Router& r, const llm::Gateway& gateway) {
  r.get("/insights/alerts", [&gateway](Request& req) {
     contract::Page<contract::OperationAlert> page;
     page.items = insights::current(req.db(), gateway);
     page.total = static_cast<std::int64_t>(page.items.size());
     return page;
   }).summary = "운영 알림";
}

}  // namespace vl::api
