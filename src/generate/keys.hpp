#pragma once
// Provider keys, in memory only. There is no function that saves a key: when the process ends
// the keys are gone, and the shell injects them again after the next start.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::generate::keys {

// Provider id (trimmed, lower-cased) → key. A non-empty key is stored (trimmed), an empty one
// removes that provider's key; providers not named stay as they are. A key holding white space,
// control or invisible format characters inside is refused (EngineError settings.invalid_key,
// 422) before anything of the call is stored, since it could never be a real key and would
// otherwise end up in a request header. Returns configured_providers().
std::vector<std::string> set_keys(const std::map<std::string, std::string>& keys);

// The injected key; otherwise, where the environment fallback is allowed, the trimmed value of
// the provider's environment variable; absent when empty.
std::optional<std::string> get_key(std::string_view provider);

// True in the packaged build: a key that happens to sit in the PC's environment is never used
// or billed there.
bool env_fallback_disabled();
// The environment variable a provider's key may come from in a development run.
std::optional<std::string> env_name(std::string_view provider);

// Sorted ids of providers with a key; never the keys themselves.
std::vector<std::string> configured_providers();

// Forgets every injected key.
void clear();

// Tests of the packaged rule run in development builds, and hermetic tests must not pick up a
// developer's own keys: nullopt restores the build's rule.
void set_env_fallback_disabled_for_tests(std::optional<bool> disabled);

}  // namespace vl::generate::keys
