#pragma once
#include <string>
#include <string_view>

namespace vl {

std::string sha256_hex(std::string_view data);
// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Standard or URL-safe Base64, padding optional. Throws std::invalid_argument on anything else.
std::string base64_decode(std::string_view text);
// URL-safe Base64 without padding.
std::string base64url(std::string_view data);
// Equal-length-independent constant-time comparison of secrets.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vl
