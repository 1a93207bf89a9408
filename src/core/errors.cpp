/*
 * Turns a caught exception into text for logs and diagnostics: its readable type name, or that
 * name with the message, cut to a length.
 */
#include "core/errors.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace vl {

std::string exception_type_name(const std::exception& e) {
  const char* mangled = typeid(e).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; on failure the raw
  // name is returned.
  std::unique_ptr<char, void (*)(void*)> out(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

namespace {
// Cut by code points without splitting a UTF-8 sequence; core cannot depend on text/.
std::string cut_code_points(const std::string& s, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Reached at the lead byte of code point limit + 1, so a text of exactly `limit` code points
      // stays whole.
      if (count == limit) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}
}  // namespace

std::string describe_exception(const std::exception& e, std::size_t limit) {
  return cut_code_points(exception_type_name(e) + ": " + e.what(), limit);
}

}  // namespace vl
