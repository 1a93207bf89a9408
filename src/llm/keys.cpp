/*
 * Keeps provider API keys in memory under a mutex and falls back to environment variables when
 * that is allowed. Provider names are trimmed and lower-cased on the way in and on lookup, so both
 * sides meet on one id. An injected key wins over the environment, which is read anew on each
 * lookup rather than stored.
 */
#include "llm/keys.hpp"

#include <set>

#include "core/errors.hpp"
#include "platform/system.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::llm {

namespace {

// The providers the engine can call, each with the variable its key may come from.
constexpr std::pair<std::string_view, std::string_view> kEnvNames[] = {
    {"anthropic", "ANTHROPIC_API_KEY"},
    {"gemini", "GEMINI_API_KEY"},
    {"openai", "OPENAI_API_KEY"},
};

std::string normalise_provider(std::string_view provider) {
  return text::to_lower(text::trim(provider));
}

// Zero-width and other format characters are invisible when pasted, yet break a header as
// surely as a blank does.
bool invisible_format(char32_t cp) {
  return cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// An empty key passes, because the loop never runs; set_keys relies on this to take an empty value
// as a removal. Malformed UTF-8 is refused, as are control characters: a line break inside a key
// would end the header early.
bool acceptable_key(std::string_view key) {
  for (std::size_t i = 0; i < key.size();) {
    const text::Decoded d = text::decode(key, i);
    if (!d.valid) return false;
    const char32_t cp = d.cp;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return false;
    if (text::is_space(cp) || invisible_format(cp)) return false;
    i += d.len;
  }
  return true;
}

}  // namespace

KeyStore::KeyStore(bool env_fallback) : env_fallback_(env_fallback) {}

// Works in two passes: everything is checked into `cleaned` before the store is touched, so one
// bad entry throws and leaves all the keys as they were. An id outside kEnvNames is accepted too.
std::vector<std::string> KeyStore::set_keys(const std::map<std::string, std::string>& keys) {
  std::map<std::string, std::string> cleaned;
  for (const auto& [provider, key] : keys) {
    const std::string id = normalise_provider(provider);
    const std::string_view value = text::trim(key);
    // Only the provider id is named: the value is never repeated anywhere.
    if (id.empty()) {
      throw EngineError("settings.invalid_key", "AI 회사 이름이 비어 있습니다.", 422,
                        "provider=(empty)");
    }
    if (!acceptable_key(value)) {
      throw EngineError("settings.invalid_key",
                        "키에 빈칸이나 보이지 않는 문자가 들어 있습니다. 키를 다시 복사해 넣어 "
                        "주세요.",
                        422, "provider=" + id);
    }
    // Names that normalise alike collapse here and the later one in map order wins: of "OpenAI"
    // and "openai", the second, since capitals sort first.
    cleaned[id] = std::string(value);
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, value] : cleaned) {
      if (value.empty()) {
        // Removes only the injected key; the environment may still supply one afterwards.
        injected_.erase(id);
      } else {
        injected_[id] = std::move(value);
      }
    }
  }
  // Called after the lock is released, because it takes the same mutex itself.
  return configured_providers();
}

std::optional<std::string> KeyStore::get_key(std::string_view provider) const {
  const std::string id = normalise_provider(provider);
  {
    std::lock_guard lock(mutex_);
    if (auto it = injected_.find(id); it != injected_.end()) return it->second;
  }
  return from_environment(id);
}

std::vector<std::string> KeyStore::configured_providers() const {
  std::set<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, key] : injected_) ids.insert(id);
  }
  for (const auto& [provider, name] : kEnvNames) {
    if (from_environment(provider)) ids.insert(std::string(provider));
  }
  // The set yields sorted ids, each once even when a provider has both an injected key and a
  // variable.
  return {ids.begin(), ids.end()};
}

void KeyStore::clear() {
  std::lock_guard lock(mutex_);
  injected_.clear();
}

std::optional<std::string> KeyStore::from_environment(std::string_view provider) const {
  if (!env_fallback_) return std::nullopt;
  const auto name = key_env_name(provider);
  if (!name) return std::nullopt;
  const auto value = platform::getenv_str(*name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  // A variable holding only blanks counts as unset.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string_view> known_providers() {
  std::vector<std::string_view> out;
  // The views point into string literals, so they stay valid after the return.
  for (const auto& [provider, name] : kEnvNames) out.push_back(provider);
  return out;
}

std::optional<std::string> key_env_name(std::string_view provider) {
  const std::string id = normalise_provider(provider);
  for (const auto& [p, name] : kEnvNames) {
    if (p == id) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace vl::llm
