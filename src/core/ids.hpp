#pragma once
#include <string>
#include <string_view>

namespace vl {

// A table prefix, "_" and the 32 lower-case hex digits of a random version-4 UUID.
std::string new_id(std::string_view prefix);
// The 32 hex digits alone (savepoint names and the like).
std::string random_uuid_hex();
// `n` bytes from the OS's cryptographic source; throws on failure.
std::string random_bytes(std::size_t n);

}  // namespace vl
