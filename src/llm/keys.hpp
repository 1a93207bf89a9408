#pragma once
// Provider keys, in memory only. There is no function that saves a key: when the process ends
// the keys are gone, and the shell injects them again after the next start.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::llm {

class KeyStore {
 public:
  // With `env_fallback`, a provider without an injected key may take it from its environment
  // variable. The packaged build never does: a key that happens to sit in the PC's environment
  // must not be used or billed there.
  explicit KeyStore(bool env_fallback);
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // Provider id (trimmed, lower-cased) → key. A non-empty key is stored (trimmed), an empty one
  // removes that provider's key; providers not named stay as they are. A key holding white
  // space, control or invisible format characters inside is refused (EngineError
  // settings.invalid_key, 422) before anything of the call is stored, since it could never be a
  // real key and would otherwise end up in a request header. Returns configured_providers().
  std::vector<std::string> set_keys(const std::map<std::string, std::string>& keys);

  // The injected key; otherwise, with the environment fallback, the trimmed value of the
  // provider's environment variable; absent when empty.
  std::optional<std::string> get_key(std::string_view provider) const;

  // Sorted ids of providers with a key; never the keys themselves.
  std::vector<std::string> configured_providers() const;

  // Forgets every injected key.
  void clear();

  bool env_fallback() const { return env_fallback_; }

 private:
  std::optional<std::string> from_environment(std::string_view provider) const;

  const bool env_fallback_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> injected_;
};

// Sorted ids of the providers the engine can call. The store itself takes any id; what comes
// from outside is checked against these.
std::vector<std::string_view> known_providers();

// The environment variable a provider's key may come from in a development run.
std::optional<std::string> key_env_name(std::string_view provider);

}  // namespace vl::llm
