#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

namespace tellowisp::shell {

// Modifier bits of an accelerator. CommandOrControl reads as Ctrl on the desktops we run on.
enum Modifier : std::uint8_t {
  kCtrl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

// One main key the global shortcut can use.
struct KeyName {
  std::string_view name;    // how accelerator texts write it ("Space", "A", "Numpad5")
  std::string_view keysym;  // the X keysym name of the key ("space", "a", "KP_5")
};

// A parsed accelerator text such as "Ctrl+Alt+Space".
struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  KeyName key;

  // The text in its usual spelling: modifiers in the order Ctrl, Alt, Shift, Super, then the key.
  std::string text() const;
  // The desktop's keybinding spelling, e.g. "<Control><Alt>space".
  std::string keybinding() const;

  friend bool operator==(const Accelerator& a, const Accelerator& b) {
    return a.modifiers == b.modifiers && a.key.name == b.key.name;
  }
};

// Reads an accelerator text: modifiers first (Ctrl or Control, Alt, Shift, Super,
// CommandOrControl), then exactly one main key, joined by "+". Names are matched without regard
// to letter case. The failure text names the fault.
Result<Accelerator> parse_accelerator(std::string_view text);

// Reads a desktop keybinding such as "<Control><Alt>space" back into an accelerator; none when it
// names a modifier or key this program does not know.
std::optional<Accelerator> parse_keybinding(std::string_view binding);

// The main key called `name` (case-insensitive), if the shortcut can use it.
std::optional<KeyName> find_key(std::string_view name);

}  // namespace tellowisp::shell
