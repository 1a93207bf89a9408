#pragma once
// Text written into HTML we make: as an element's text, or inside a double-quoted attribute.
#include <string>
#include <string_view>

namespace vl::text {

// "&", "<" and ">" as entities.
std::string escape_html(std::string_view s);
// The same, and '"' as well.
std::string escape_html_attribute(std::string_view s);

}  // namespace vl::text
