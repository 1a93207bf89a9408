#pragma once
// Key definitions for typing through Input.dispatchKeyEvent (US layout codes, Windows key codes).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::browser::detail {

struct KeyDef {
  std::string key;   // DOM key value: "a", "Enter"
  std::string code;  // physical key: "KeyA", "Enter"
  int key_code = 0;  // windowsVirtualKeyCode
  std::string text;  // what the key inserts; empty for none
};

// A named key ("Enter", "End", "Tab", "ArrowLeft", "Control"…) or one printable ASCII character.
std::optional<KeyDef> key_definition(std::string_view name);

// "Control+Shift+A" → modifiers {"Control", "Shift"} and key "A". Throws ElementError when a
// part is unknown.
struct KeyChord {
  std::vector<KeyDef> modifiers;
  int modifier_mask = 0;  // Alt 1, Control 2, Meta 4, Shift 8
  KeyDef key;
};
KeyChord parse_chord(std::string_view chord);

// Splits UTF-8 text into code points (each as its bytes).
std::vector<std::string> code_points(std::string_view text);

}  // namespace vl::browser::detail
