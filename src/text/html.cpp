/*
 * Escapes in one pass over the input bytes, so the "&" of an entity just written is not escaped
 * again; bytes of multi-byte UTF-8 characters match no case and pass through.
 */
#include "text/html.hpp"

namespace vl::text {
namespace {

std::string escaped_html(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // A quote ends only an attribute value, not element text.
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string escape_html(std::string_view s) {
  return escaped_html(s, false);
}

std::string escape_html_attribute(std::string_view s) {
  return escaped_html(s, true);
}

}  // namespace vl::text
