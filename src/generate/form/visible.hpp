#pragma once
// The text a reader of the post sees: what length, density, duplication and the fact check all
// measure, so that their numbers agree with each other.
#include <string>
#include <string_view>

namespace vl::generate::form {

// Links and images become their bracketed text (an image counts as its caption); table rows and
// hashtag lines go; heading markers and list markers at a line start go, their text stays.
std::string visible_text(std::string_view markdown);

}  // namespace vl::generate::form
