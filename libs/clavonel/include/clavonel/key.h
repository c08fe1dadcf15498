#pragma once

// Keys named independently of the platform, and the direction of a key operation.

#include <cstdint>
#include <string>
#include <string_view>

// Xlib defines None as a macro; keep it from eating the key of that name in this header.
#pragma push_macro("None")
#undef None

namespace clavonel {

// Every variant of Key, in order: the digits and letters, the named keys of key_table.def, then
// the two variants that carry a value.
enum class KeyKind : std::uint8_t {
#define CLAVONEL_KEY(name, vk, keysym) name,
#include "clavonel/key_table.def"
#undef CLAVONEL_KEY
  Unicode,  // carries one Unicode scalar value
  Other,    // carries a platform key code (Windows: a virtual-key code; X11: a keysym, except
            // that 0x41 to 0x5A name the letter keys A to Z on both, whatever the layout)
};

inline constexpr int kKeyKindCount = static_cast<int>(KeyKind::Other) + 1;

class Key {
 public:
  constexpr Key(KeyKind kind) : kind_(kind), value_(0) {}  // NOLINT: a named key converts freely

  static constexpr Key Unicode(char32_t character) {
    return Key(KeyKind::Unicode, static_cast<std::uint32_t>(character));
  }
  static constexpr Key Other(std::uint32_t code) { return Key(KeyKind::Other, code); }

  // The named keys as constants: Key::Control, Key::V, Key::Return, ...
#define CLAVONEL_KEY(name, vk, keysym) static const Key name;
#include "clavonel/key_table.def"
#undef CLAVONEL_KEY

  constexpr KeyKind kind() const {
    return kind_;
  }
  // The character of a Unicode key.
  constexpr char32_t character() const {
    return static_cast<char32_t>(value_);
  }
  // The code of an Other key.
  constexpr std::uint32_t code() const {
    return value_;
  }

  // Same variant and, for Unicode and Other, the same value.
  friend constexpr bool operator==(const Key&, const Key&) = default;

 private:
  constexpr Key(KeyKind kind, std::uint32_t value) : kind_(kind), value_(value) {}

  KeyKind kind_;
  std::uint32_t value_;  // 0 for the named keys
};

#define CLAVONEL_KEY(name, vk, keysym) inline constexpr Key Key::name{KeyKind::name};
#include "clavonel/key_table.def"
#undef CLAVONEL_KEY

enum class KeyDirection : std::uint8_t { Press = 0, Release = 1, Click = 2 };

// The variant's name exactly as declared ("Num0", "BrowserBack", "Unicode", "Other").
std::string_view kind_name(KeyKind kind);
// The Windows virtual-key code of a named key; 0 for Unicode and Other.
std::uint16_t named_virtual_key(KeyKind kind);

// Diagnostic texts: "Control", "Unicode('x')", "Other(86)"; "Press", "Release", "Click".
std::string debug_text(const Key& key);
std::string_view debug_text(KeyDirection direction);

}  // namespace clavonel

#pragma pop_macro("None")
