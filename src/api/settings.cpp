#include "contracts/settings.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "api/app.hpp"
#include "api/usage.hpp"
#include "contracts/profiles.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "crawl/collect.hpp"
#include "db/repo/ai_usage.hpp"
#include "generate/profiles.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "llm/models.hpp"
#include "publish/session_service.hpp"
#include "settings/my_place.hpp"
#include "settings/service.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::api {

namespace {

constexpr log::Logger settings_log("vellora.settings");

log::RawJson id_list(const std::set<std::string>& ids) {
  std::string out = "[";
  for (const auto& id : ids) {
    if (out.size() > 1) out += ',';
    log::append_json_string(out, id);
  }
  out += ']';
  return {out};
}

// Names come from outside: only the providers the engine can call are taken, before anything is
// stored, and a refused name is repeated nowhere (it may be anything, at any length).
void check_key_providers(const std::map<std::string, std::string>& keys) {
  const auto known = llm::known_providers();
  if (keys.size() > known.size()) {
    throw EngineError(
        "settings.too_many_keys", "한 번에 넣는 키가 너무 많습니다.", 422,
        "entries=" + std::to_string(keys.size()) + " max=" + std::to_string(known.size()));
  }
  for (const auto& [provider, key] : keys) {
    const std::string id = text::to_lower(text::trim(provider));
    // An empty name keeps the key store's own refusal.
    if (id.empty() || std::find(known.begin(), known.end(), id) != known.end()) continue;
    throw EngineError("settings.unknown_provider", "알 수 없는 AI 회사입니다.", 422,
                      "known=" + text::join(known, ","));
  }
}

contract::SetProviderKeysResponse set_keys(llm::Gateway& gateway,
                                           const contract::SetProviderKeysRequest& in) {
  check_key_providers(in.keys);
  std::set<std::string> named;
  for (const auto& [provider, key] : in.keys) named.insert(text::to_lower(text::trim(provider)));
  auto configured = gateway.keys().set_keys(in.keys);
  // A new key may come with fresh credits.
  gateway.clear_credits();
  settings_log.info("프로바이더 키 주입", {{"providers", id_list(named)}});
  return {std::move(configured)};
}

contract::TestProviderKeyResponse test_key(llm::Gateway& gateway,
                                           const contract::TestProviderKeyRequest& in) {
  contract::TestProviderKeyResponse out;
  out.provider = text::to_lower(text::trim(in.provider));
  const auto probe = llm::models::probe_model(out.provider);
  if (!probe) {
    out.message = "이 AI 는 확인할 수 없습니다: " + out.provider;
    out.error_code = "settings.unknown_provider";
    return out;
  }
  if (!gateway.keys().get_key(out.provider)) {
    out.message = "키가 저장돼 있지 않습니다. 키를 넣고 [저장하고 확인] 을 눌러 주세요.";
    out.error_code = "llm.missing_key";
    return out;
  }
  // Only a real call proves that a key is alive and billed; its cost is shown, not recorded.
  try {
    llm::CompleteOptions options;
    options.temperature = 0.0;
    options.max_tokens = 1;
    options.max_retries = llm::models::kProbeRetries;
    const auto answer = gateway.complete({llm::Message{"user", "ping", {}}}, *probe, options);
    out.ok = true;
    out.model = answer.model;
    out.cost_usd = answer.cost_usd;
  } catch (const EngineError& e) {
    out.model = *probe;
    out.message = e.message;
    out.error_code = e.code;
  }
  return out;
}

}  // namespace

void mount_settings(Router& r, const Services& s) {
  llm::Gateway& gateway = s.gateway;
  settings::Service& service = s.settings;
  publish::SessionService& session = s.session;

  r.get("/settings", [&service](Request& req) { return service.read(req.db()); }).summary =
      "설정 보기";
  r.patch("/settings", [&service](Request& req, contract::UpdateSettingsRequest in) {
     return service.update(req.db(), in);
   }).summary = "설정 바꾸기";
  // Read once, when the owner asks: writing a post never goes to the map for it.
  r.post("/settings/my-place/locate", [&service, &session](Request& req) {
     auto& db = req.db();
     // A stored value that no longer fits is no place either.
     if (!settings::my_place::get(db)) {
       throw EngineError("settings.my_place_missing", "내 업체를 먼저 등록해 주세요.", 404);
     }
     const auto browser = session.browser();
     crawl::locate_my_place(
         db, [&](std::string_view place_id) { return crawl::read_place(*browser, place_id); });
     return service.read(db);
   }).summary = "내 업체 위치 읽기";
  r.get("/settings/usage", [](Request& req) {
     const auto q = req.query_as<contract::UsageQuery>();
     const auto since = clock()->now() - std::chrono::hours(24) * q.since_days;
     return to_wire(
         db::repo::ai_usage::summary(req.db(), to_iso_with_offset(since, std::chrono::minutes(0))));
   }).summary = "AI 비용";

  r.post("/settings/keys", [&gateway](Request&, contract::SetProviderKeysRequest in) {
     return set_keys(gateway, in);
   }).summary = "AI 키 주입";
  // A wrong key is a result of the test, not a failed request: always 200.
  r.post("/settings/keys/test", [&gateway](Request&, contract::TestProviderKeyRequest in) {
     return test_key(gateway, in);
   }).summary = "AI 키 확인";

  // The router owns the profile cache for as long as the routes live.
  auto profiles = std::make_shared<generate::profiles::Library>();
  r.get("/settings/profiles", [profiles](Request&) {
     contract::Page<contract::ProfileSummary> page;
     for (auto& p : profiles->available()) {
       page.items.push_back(
           {std::move(p.id), std::move(p.name), std::move(p.description), std::move(p.audience)});
     }
     page.total = static_cast<std::int64_t>(page.items.size());
     return page;
   }).summary = "글 규칙 목록";
}

}  // namespace vl::api
