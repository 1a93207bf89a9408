#pragma once
#include <string>
#include <string_view>

namespace vl {

std::string sha256_hex(std::string_view data);
// URL-safe Base64 without padding.
std::string base64url(std::string_view data);
// Equal-length-independent constant-time comparison of secrets.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vl
