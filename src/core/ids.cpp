/*
 * Makes random identifiers from OpenSSL's random source, shaped as version-4 UUIDs in hex, with a
 * caller's prefix if wanted.
 */
#include "core/ids.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace vl {

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // A length of zero skips the call and gives an empty string.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("RAND_bytes failed");
  }
  return out;
}

std::string random_uuid_hex() {
  std::string b = random_bytes(16);
  // Sets the version nibble: 0xAB becomes 0x4B.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  // Sets the variant bits to binary 10: 0xFF becomes 0xBF, so this digit is 8, 9, a or b.
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
  }
  return out;
}

std::string new_id(std::string_view prefix) {
  std::string out(prefix);
  out.push_back('_');
  out += random_uuid_hex();
  return out;
}

}  // namespace vl
