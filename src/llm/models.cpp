#include "llm/models.hpp"

#include <map>
#include <stdexcept>

#include "db/repo/settings.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "llm/providers.hpp"

namespace vl::llm::models {

namespace {

struct RoleModels {
  std::string primary;
  std::vector<std::string> fallbacks;
};

const std::map<std::string, RoleModels, std::less<>>& table() {
  static const std::map<std::string, RoleModels, std::less<>> t = {
      {"outline",
       {"gpt-4.1-mini",
        {"gpt-4o-mini", "claude-haiku-4-5", "gemini/gemini-3.5-flash-lite",
         "gemini/gemini-3.8-flash", "gemini/gemini-3.5-flash"}}},
      {"writing",
       {"gpt-4.1",
        {"gpt-4o", "claude-4-sonnet-20250514", "gemini/gemini-3.8-flash", "gemini/gemini-3.5-flash",
         "gemini/gemini-3.5-flash-lite"}}},
      {"vision",
       {"gemini/gemini-3.5-flash",
        {"gemini/gemini-3.5-flash-lite", "gpt-4.1-mini", "claude-haiku-4-5",
         "gemini/gemini-3.8-flash"}}},
      {"embedding", {"text-embedding-3-small", {}}},
  };
  return t;
}

const RoleModels& role_models(std::string_view role) {
  const auto& t = table();
  const auto it = t.find(role);
  if (it == t.end()) throw std::invalid_argument("알 수 없는 역할: " + std::string(role));
  return it->second;
}

bool has_key(const KeyStore& keys, std::string_view model) {
  return keys.get_key(provider_of(model)).has_value();
}

}  // namespace

const std::string& default_model(std::string_view role) {
  return role_models(role).primary;
}

const std::vector<std::string>& fallbacks(std::string_view role) {
  return role_models(role).fallbacks;
}

std::optional<std::string> probe_model(std::string_view provider) {
  if (provider == "openai") return "gpt-4.1-mini";
  if (provider == "anthropic") return "claude-haiku-4-5";
  if (provider == "gemini") return "gemini/gemini-3.5-flash-lite";
  return std::nullopt;
}

std::string setting_key(std::string_view role) {
  return "models." + std::string(role);
}

std::string resolve(db::Db& db, std::string_view role) {
  const RoleModels& r = role_models(role);
  const auto stored = db::repo::settings::get_value(db, setting_key(role));
  if (stored.is_string() && !stored.get_ref<const std::string&>().empty()) {
    return stored.get<std::string>();
  }
  return r.primary;
}

void set_model(db::Db& db, std::string_view role, std::string_view model) {
  role_models(role);
  db::repo::settings::set_value(db, setting_key(role), std::string(model));
}

std::vector<std::string> chain(db::Db& db, std::string_view role, const KeyStore& keys) {
  const std::string primary = resolve(db, role);
  std::vector<std::string> out{primary};
  for (const auto& m : role_models(role).fallbacks) {
    if (m == primary || !has_key(keys, m)) continue;
    out.push_back(m);
  }
  return out;
}

std::string require_key(db::Db& db, std::string_view role, const KeyStore& keys) {
  const std::vector<std::string> models = chain(db, role, keys);
  const std::string& primary = models.front();
  for (const auto& m : models) {
    if (has_key(keys, m)) return primary;
  }
  throw llm::missing_key_error(provider_of(primary),
                               "role=" + std::string(role) + " model=" + primary);
}

}  // namespace vl::llm::models
