#pragma once
// The one form every post body takes, and the small readers every pass over a body shares.
// A body is blocks separated by exactly one blank line, ending with one line feed; a block never
// holds a blank line. Only "\n" ends a line here ("\r" before it is dropped when splitting), so
// that a body read back from the editor or a model answer lands in the same form.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::generate::form {

enum class BlockKind {
  text,
  image,       // "![alt](file name)"
  heading,     // "## text"
  price,       // "### text"
  divider,     // "---"
  hashtags,    // "#a #b", at most kMaxHashtags
  disclosure,  // sponsorship notice: bold first line opening with a sponsor tag
  booking,     // "[url](url)"
};

inline constexpr std::size_t kMaxHashtags = 10;
inline constexpr std::string_view kDivider = "---";
inline constexpr std::string_view kHeadingPrefix = "## ";
inline constexpr std::string_view kPricePrefix = "### ";

// Blocks of a body: runs of non-blank lines (a line of white space only is blank). Lines inside
// a block stay as written apart from a trailing "\r"; blank blocks never come out.
std::vector<std::string> split_blocks(std::string_view body);
// Blank blocks dropped, the rest joined by one blank line, one final line feed; nothing gives "".
// Each block is trimmed of blank lines at its ends; a blank line inside one closes it.
std::string join_blocks(const std::vector<std::string>& blocks);
// The body in its one form: split and joined again.
std::string normalize(std::string_view body);

// A bare file name: not empty, not "." or "..", no "/" or "\\", no control character, no line
// end, no parenthesis (a target ends at the first one).
bool is_file_name(std::string_view name);

struct ImageRef {
  std::string alt;
  std::string file;
  friend bool operator==(const ImageRef&, const ImageRef&) = default;
};
// The image a one-line block is, as the engine's Markdown reader reads it (the alt is the plain
// text of its description), or nothing: targets that are not bare file names included.
std::optional<ImageRef> read_image(std::string_view line);
// Every image the text refers to, inline ones and any target included, in reading order.
std::vector<ImageRef> images_in(std::string_view markdown);
// "![alt](file)": the alt is the caption, or the file name when the caption is blank, with "[",
// "]" and line ends turned into spaces; nothing when `file` is not a bare file name.
std::optional<std::string> image_line(std::string_view caption, std::string_view file);

// Text from outside the body (a model's) loses what would turn words elsewhere in the body into
// a photo or a link: lines of a reference definition ("[r]: x.jpg", which the reader shows
// nothing of) lose their brackets. Lines end in "\n" afterwards.
std::string without_definitions(std::string_view text);

// A link written into a body: http or https, then none of white space, control characters,
// ()[]<>"'` (so the link can stand in Markdown and in any later form unchanged).
bool is_safe_link(std::string_view url);
// "[url](url)".
std::string link_line(std::string_view url);

bool is_heading_line(std::string_view line);
bool is_price_line(std::string_view line);
// Text after "## " or "### ", trimmed; the line itself when it is neither.
std::string_view heading_text(std::string_view line);
bool is_hashtag_line(std::string_view line);
// The first line, trimmed, "*" stripped from both ends, trimmed again, opens with "[협찬] " or
// "[광고] ".
bool is_disclosure(std::string_view block);

BlockKind classify(std::string_view block);
// Photo rhythm never moves a photo across headings, prices and the divider.
bool is_wall(std::string_view block);

}  // namespace vl::generate::form
