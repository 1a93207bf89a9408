#pragma once
// Unicode white space (the White_Space property): NBSP and U+3000 are space; zero-width
// characters (U+200B, U+200C, U+200D, U+FEFF) are not.
#include <string>
#include <string_view>
#include <vector>

namespace vl::text {

bool is_space(char32_t cp);

// The returned views point into the argument; keep it alive.
std::string_view trim(std::string_view s);
std::string_view trim_left(std::string_view s);
std::string_view trim_right(std::string_view s);

// Every run of white space (line ends included) becomes one ASCII blank; the ends are trimmed.
std::string collapse_space(std::string_view s);
// Empty or white space only.
bool is_blank(std::string_view s);
// The text with every white space character taken out (for comparing words however spaced).
std::string without_space(std::string_view s);
// The pieces between runs of white space.
std::vector<std::string> words(std::string_view s);

enum class LineEnds { drop, keep };
// Lines end at "\n", "\r\n", a lone "\r", U+0085, U+2028 or U+2029. A line end at the very end
// of the text does not open another, empty line; "" gives no lines.
std::vector<std::string_view> split_lines(std::string_view s, LineEnds ends = LineEnds::drop);

}  // namespace vl::text
