/*
 * Turns key names, chords and text into the values that key events need. A chord is split into
 * parts, and each part is looked up first among the named keys and then, if it is one byte long,
 * as a character of the US layout. The lookups keep no state and report an unknown key with
 * nullopt; parse_chord turns that into an ElementError. Cutting UTF-8 text into code points is
 * independent of the key tables.
 */
#include "browser/input.hpp"

#include <array>

#include "browser/errors.hpp"

namespace vl::browser::detail {

namespace {

struct Named {
  std::string_view key;
  std::string_view code;
  int key_code;
  std::string_view text;
};

constexpr std::array<Named, 22> kNamed = {{
    {"Enter", "Enter", 13, "\r"},
    {"Tab", "Tab", 9, "\t"},
    {"Backspace", "Backspace", 8, ""},
    {"Delete", "Delete", 46, ""},
    {"Escape", "Escape", 27, ""},
    {"Home", "Home", 36, ""},
    {"End", "End", 35, ""},
    {"PageUp", "PageUp", 33, ""},
    {"PageDown", "PageDown", 34, ""},
    {"ArrowLeft", "ArrowLeft", 37, ""},
    {"ArrowUp", "ArrowUp", 38, ""},
    {"ArrowRight", "ArrowRight", 39, ""},
    {"ArrowDown", "ArrowDown", 40, ""},
    {"Insert", "Insert", 45, ""},
    {"Space", "Space", 32, " "},
    {"Shift", "ShiftLeft", 16, ""},
    {"Control", "ControlLeft", 17, ""},
    {"Alt", "AltLeft", 18, ""},
    {"Meta", "MetaLeft", 91, ""},
    {"F5", "F5", 116, ""},
    {"F12", "F12", 123, ""},
    {"ContextMenu", "ContextMenu", 93, ""},
}};

// Punctuation of the US layout: the unshifted and shifted character share a physical key.
struct Punct {
  char plain;
  char shifted;
  std::string_view code;
  int key_code;
};
constexpr std::array<Punct, 11> kPunct = {{
    {'-', '_', "Minus", 189},
    {'=', '+', "Equal", 187},
    {'[', '{', "BracketLeft", 219},
    {']', '}', "BracketRight", 221},
    {'\\', '|', "Backslash", 220},
    {';', ':', "Semicolon", 186},
    {'\'', '"', "Quote", 222},
    {',', '<', "Comma", 188},
    {'.', '>', "Period", 190},
    {'/', '?', "Slash", 191},
    {'`', '~', "Backquote", 192},
}};
// The position of a character is its digit: '@' stands at index 2, so it gets the code "Digit2"
// and the key code of '2', 50.
constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";

// The character itself is kept as key and text, while code and key_code name the physical key: 'a'
// and 'A' both give "KeyA" and 65. No Shift is recorded for the shifted one.
std::optional<KeyDef> char_definition(char c) {
  const std::string s(1, c);
  if (c >= 'a' && c <= 'z')
    return KeyDef{s, std::string("Key") + static_cast<char>(c - 32), c - 32, s};
  if (c >= 'A' && c <= 'Z') return KeyDef{s, std::string("Key") + c, c, s};
  if (c >= '0' && c <= '9') return KeyDef{s, std::string("Digit") + c, c, s};
  if (c == ' ') return KeyDef{" ", "Space", 32, " "};
  if (auto d = kShiftedDigits.find(c); d != std::string_view::npos) {
    return KeyDef{s, "Digit" + std::to_string(d), static_cast<int>('0' + d), s};
  }
  for (const auto& p : kPunct) {
    if (p.plain == c || p.shifted == c) return KeyDef{s, std::string(p.code), p.key_code, s};
  }
  return std::nullopt;
}

}  // namespace

// Names are case-sensitive: "enter" matches no entry and is too long for a single character, so it
// gives nullopt.
std::optional<KeyDef> key_definition(std::string_view name) {
  for (const auto& n : kNamed) {
    if (n.key == name)
      return KeyDef{std::string(n.key), std::string(n.code), n.key_code, std::string(n.text)};
  }
  // The size counts bytes, so a non-ASCII character, at least two bytes in UTF-8, is not looked
  // up.
  if (name.size() == 1) return char_definition(name[0]);
  return std::nullopt;
}

KeyChord parse_chord(std::string_view chord) {
  KeyChord out;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // A trailing "+" is the plus key itself ("Control++").
  for (std::size_t i = 0; i < chord.size(); ++i) {
    // A plus sign at the start of a part does not separate. In "Control++" the one at index 7 ends
    // "Control", and the one at index 8 equals start and stays as the last part.
    if (chord[i] == '+' && i > start) {
      parts.push_back(chord.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last part may be empty, for "" or "Control+"; the lookup below then finds no key and the
  // chord is refused.
  parts.push_back(chord.substr(start));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto def = key_definition(parts[i]);
    if (!def) throw ElementError("Unknown key: \"" + std::string(parts[i]) + "\"");
    // Every part but the last must be a modifier. "Control+Shift+A" gives the mask 2 | 8 = 10 and
    // keeps the modifiers in written order.
    if (i + 1 < parts.size()) {
      if (def->key == "Alt")
        out.modifier_mask |= 1;
      else if (def->key == "Control")
        out.modifier_mask |= 2;
      else if (def->key == "Meta")
        out.modifier_mask |= 4;
      else if (def->key == "Shift")
        out.modifier_mask |= 8;
      else
        throw ElementError("Not a modifier key: \"" + std::string(parts[i]) + "\"");
      out.modifiers.push_back(*def);
    } else {
      out.key = *def;
    }
  }
  return out;
}

std::vector<std::string> code_points(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // A sequence cut off at the end of the text yields the bytes that are left instead of reading
    // past them.
    len = std::min(len, text.size() - i);
    out.emplace_back(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace vl::browser::detail
