/*
 * Defines the small Markdown dialect of post bodies: how a body splits into blocks, what each
 * block is, and how photo and link lines are written. Splitting and joining work as a pair, and
 * normalize() is one after the other. Writers and readers must agree: image_line() accepts a line
 * only when read_image() gets the file name back, and classify() knows a booking link by the form
 * link_line() writes. Most recognisers expect a single block or line, so split a body before
 * asking them.
 */
#include "generate/form/dialect.hpp"

#include <cctype>

#include "text/join.hpp"
#include "text/markdown.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::form {
namespace {

std::string_view first_line(std::string_view block) {
  return block.substr(0, block.find('\n'));
}

bool one_line(std::string_view block) {
  return block.find('\n') == std::string_view::npos;
}

bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode(s, i);
    // Covers the C0 controls, DEL and the C1 range, so line feeds and tabs count too.
    if (d.cp < 0x20 || d.cp == 0x7F || (d.cp >= 0x80 && d.cp < 0xA0)) return true;
    i += d.len;
  }
  return false;
}

bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode(s, i);
    if (text::is_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

}  // namespace

// Any number of blank lines makes one boundary, and line ends inside a block become "\n":
// "a\r\nb\n\n\nc" gives "a\nb" and "c". No returned block is empty.
std::vector<std::string> split_blocks(std::string_view body) {
  std::vector<std::string> blocks;
  std::string current;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::is_blank(line)) {
      if (!current.empty()) blocks.push_back(std::move(current));
      current.clear();
    } else {
      if (!current.empty()) current += '\n';
      current += line;
    }
    pos = end + 1;
  }
  if (!current.empty()) blocks.push_back(std::move(current));
  return blocks;
}

std::string join_blocks(const std::vector<std::string>& blocks) {
  std::string out;
  for (const auto& given : blocks) {
    // Each item is split again, so one holding a blank line becomes several blocks and an empty
    // one leaves no gap.
    for (const auto& block : split_blocks(given)) {
      if (!out.empty()) out += "\n\n";
      out += block;
    }
  }
  if (!out.empty()) out += '\n';
  return out;
}

// Running it on its own result changes nothing.
std::string normalize(std::string_view body) {
  return join_blocks(split_blocks(body));
}

bool is_file_name(std::string_view name) {
  if (name.empty() || text::is_blank(name)) return false;
  // "<" and ">" could not stand inside the angle brackets a name with a space is written in.
  if (name.find_first_of("/\\()<>") != std::string_view::npos) return false;
  // Only a whole path component leaves the folder; "a..b.jpg" is a name like any other.
  if (name == "." || name == "..") return false;
  return !has_control(name);
}

std::optional<ImageRef> read_image(std::string_view line) {
  line = text::trim(line);
  // Cheap refusals first: every block of every body passes through here.
  if (!line.starts_with("![") || !line.ends_with(")") || !one_line(line)) return std::nullopt;
  // Parsing instead of matching the text resolves escapes and entities, so the returned name is
  // the real file name and not its written form.
  const auto root = text::markdown::parse(line);
  if (root.children.size() != 1) return std::nullopt;
  const auto& paragraph = root.children.front();
  // Anything beside the photo, such as a second photo or a word, adds a child and makes the line
  // ordinary text.
  if (paragraph.kind != text::markdown::Kind::paragraph || paragraph.children.size() != 1) {
    return std::nullopt;
  }
  const auto& image = paragraph.children.front();
  if (image.kind != text::markdown::Kind::image || !is_file_name(image.url)) return std::nullopt;
  std::string alt;
  for (const auto& c : image.children) alt += text::markdown::plain_text(c);
  return ImageRef{std::move(alt), image.url};
}

// Unlike read_image(), this finds photos anywhere in the text and does not require the target to
// be a file name.
std::vector<ImageRef> images_in(std::string_view markdown) {
  std::vector<ImageRef> out;
  if (markdown.find("![") == std::string_view::npos) return out;
  for (auto& img : text::markdown::images(text::markdown::parse(markdown))) {
    out.push_back({std::move(img.alt), std::move(img.url)});
  }
  return out;
}

std::optional<std::string> image_line(std::string_view caption, std::string_view file) {
  if (!is_file_name(file)) return std::nullopt;
  // A line end in the caption would break the one-line block.
  std::string alt;
  // A blank caption falls back to the file name. Brackets become blanks because they could close
  // the caption early.
  for (char c : text::is_blank(caption) ? file : caption)
    alt += (c == '[' || c == ']' || c == '\n' || c == '\r') ? ' ' : c;
  // Written plainly where that reads back, as the owner will read and edit it; a caption ending
  // in "\" or a name holding "&amp;" would not, and is written escaped.
  std::string escaped_alt;
  for (char c : alt) {
    // Only ASCII punctuation is escaped; the bytes of a multi-byte character fall outside the
    // range and stay whole.
    if (c > 0x20 && c < 0x7F && !std::isalnum(static_cast<unsigned char>(c))) escaped_alt += '\\';
    escaped_alt += c;
  }
  // The reader decodes entities before escapes, so only an entity keeps an ampersand one.
  std::string escaped_file;
  for (char c : file) escaped_file += c == '&' ? std::string("&amp;") : std::string(1, c);
  // CommonMark takes a destination with a space only inside angle brackets; without them the
  // line would read as text, and the photo would be lost on its way to the editor.
  const bool spaced = file.find(' ') != std::string_view::npos;
  // The first form that reads back wins, plainest first. For a file named "a&amp;b.jpg" the plain
  // target reads as "a&b.jpg" and fails, while "a&amp;amp;b.jpg" returns the right name. Only the
  // name is compared, not the caption.
  for (const auto& target : {std::string(file), escaped_file}) {
    for (const auto* a : {&alt, &escaped_alt}) {
      std::string line = "![" + *a + "](" + (spaced ? "<" + target + ">" : target) + ")";
      const auto img = read_image(line);
      if (img && img->file == file) return line;
    }
  }
  return std::nullopt;
}

// Disarms link reference definitions but keeps their words: "[r]: a.jpg" becomes "r: a.jpg". Line
// ends come out as "\n" even when there is nothing to disarm.
std::string without_definitions(std::string_view text) {
  const auto lines = text::split_lines(text, text::LineEnds::drop);
  std::vector<std::string> out(lines.begin(), lines.end());
  if (text.find("]:") == std::string_view::npos) return text::join(out, "\n");
  // A definition renders as nothing, so text that is not blank yet parses to no children must be
  // one.
  const auto shows_nothing = [](std::string_view s) {
    return !text::is_blank(s) && text::markdown::parse(s).children.empty();
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!text::trim(out[i]).starts_with('[')) continue;
    // A definition may put its target on the next line.
    const bool defines =
        shows_nothing(out[i]) ||
        (i + 1 < out.size() && shows_nothing(std::string(out[i]) + "\n" + std::string(out[i + 1])));
    if (defines) std::erase_if(out[i], [](char c) { return c == '[' || c == ']'; });
  }
  return text::join(out, "\n");
}

bool is_safe_link(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  const std::string_view rest = url.substr(url.find("//") + 2);
  if (rest.empty()) return false;
  // These characters could end the label or the target of the "[url](url)" form early.
  if (url.find_first_of("()[]<>\"'`") != std::string_view::npos) return false;
  return !has_control(url) && !has_space(url) && text::is_valid_utf8(url);
}

// Label and target must stay identical, since classify() compares them to tell a booking link from
// text.
std::string link_line(std::string_view url) {
  return "[" + std::string(url) + "](" + std::string(url) + ")";
}

bool is_heading_line(std::string_view line) {
  return line.starts_with(kHeadingPrefix) && !text::is_blank(line.substr(kHeadingPrefix.size()));
}

bool is_price_line(std::string_view line) {
  return line.starts_with(kPricePrefix) && !text::is_blank(line.substr(kPricePrefix.size()));
}

// The result is a view into `line` and lives no longer than it; a line of neither kind comes back
// unchanged.
std::string_view heading_text(std::string_view line) {
  if (is_price_line(line)) return text::trim(line.substr(kPricePrefix.size()));
  if (is_heading_line(line)) return text::trim(line.substr(kHeadingPrefix.size()));
  return line;
}

bool is_hashtag_line(std::string_view line) {
  if (line.empty()) return false;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos <= line.size()) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view tag = line.substr(pos, end - pos);
    // Tags stand exactly one space apart: a double or trailing space yields an empty tag here and
    // refuses the line.
    if (tag.size() < 2 || tag[0] != '#' || tag[1] == '#' || has_space(tag) || has_control(tag))
      return false;
    if (++count > kMaxHashtags) return false;
    pos = end + 1;
  }
  return true;
}

// Only the first line counts, and asterisks around it are ignored, so a bold label is recognised.
// The label needs words after it, because trimming takes the blank from a bare "[협찬]".
bool is_disclosure(std::string_view block) {
  std::string_view line = text::trim(first_line(block));
  while (!line.empty() && line.front() == '*') line.remove_prefix(1);
  while (!line.empty() && line.back() == '*') line.remove_suffix(1);
  line = text::trim(line);
  return line.starts_with("[협찬] ") || line.starts_with("[광고] ");
}

BlockKind classify(std::string_view block) {
  // Comes before the one-line test because a disclosure may run over several lines; every other
  // special kind is one line.
  if (is_disclosure(block)) return BlockKind::disclosure;
  if (!one_line(block)) return BlockKind::text;
  if (block == kDivider) return BlockKind::divider;
  if (is_price_line(block)) return BlockKind::price;
  if (is_heading_line(block)) return BlockKind::heading;
  // read_image() trims its input, so the second test keeps a photo with blanks around it from
  // counting as an image block.
  if (read_image(block) && text::trim(block) == block) return BlockKind::image;
  if (is_hashtag_line(block)) return BlockKind::hashtags;
  if (block.starts_with('[') && block.ends_with(')')) {
    const std::size_t mid = block.find("](");
    if (mid != std::string_view::npos) {
      const std::string_view label = block.substr(1, mid - 1);
      const std::string_view target = block.substr(mid + 2, block.size() - mid - 3);
      if (label == target && is_safe_link(target)) return BlockKind::booking;
    }
  }
  return BlockKind::text;
}

// A block of several lines is never a wall, as classify() calls it text or a disclosure.
bool is_wall(std::string_view block) {
  const BlockKind kind = classify(block);
  return kind == BlockKind::heading || kind == BlockKind::price || kind == BlockKind::divider;
}

}  // namespace vl::generate::form
