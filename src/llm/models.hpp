#pragma once
// Model routing: which model serves which role, the owner's overrides, and the chain of models
// the gateway walks, formed from the keys that are present.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::db {
class Db;
}
namespace vl::llm {
class KeyStore;
}

namespace vl::llm::models {

inline constexpr std::array<std::string_view, 4> kRoles = {"outline", "writing", "vision",
                                                           "embedding"};
// Retries of the key test: a person is waiting in front of the button.
inline constexpr int kProbeRetries = 2;

// The role's default model and fallbacks; an unfamiliar role is a programming error
// (std::invalid_argument "알 수 없는 역할: {role}").
const std::string& default_model(std::string_view role);
const std::vector<std::string>& fallbacks(std::string_view role);
// The model that proves a provider's key alive, or nothing for a provider without one.
std::optional<std::string> probe_model(std::string_view provider);

// "models.{role}".
std::string setting_key(std::string_view role);
// The stored override when present and not empty, else the default.
std::string resolve(db::Db& db, std::string_view role);
// Stores an override as it is given.
void set_model(db::Db& db, std::string_view role, std::string_view model);
// The resolved primary first, always, even without a key, so that a walk ends on the precise
// missing-key error; then the role's fallbacks in order, without the primary and without those
// whose provider has no key in `keys`.
std::vector<std::string> chain(db::Db& db, std::string_view role, const KeyStore& keys);
// The resolved primary, once any model of the chain has a key; otherwise llm.missing_key (428)
// naming the primary's provider. It never demands the primary's own key: an owner with only a
// Gemini key goes through.
std::string require_key(db::Db& db, std::string_view role, const KeyStore& keys);

}  // namespace vl::llm::models
