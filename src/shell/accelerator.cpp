/*
 * Converts global shortcuts between the accelerator text the settings page uses, such as
 * Ctrl+Alt+Space, and the desktop keybinding spelling, such as <Control><Alt>space. Both
 * directions share kNamedKeys, which pairs each multi-character key name with its X keysym, while
 * find_key builds single letters and digits on the fly. parse_accelerator splits the text on plus
 * signs and requires modifiers before exactly one main key; text and keybinding write an
 * Accelerator back out in a fixed modifier order, and parse_keybinding reads the angle-bracket
 * form back.
 */
#include "shell/accelerator.h"

#include <array>
#include <vector>

namespace tellowisp::shell {
namespace {

// Every key the settings page's shortcut capture can produce, with its X keysym name. Letters
// and digits are added by find_key itself.
constexpr KeyName kNamedKeys[] = {
    {"F1", "F1"},
    {"F2", "F2"},
    {"F3", "F3"},
    {"F4", "F4"},
    {"F5", "F5"},
    {"F6", "F6"},
    {"F7", "F7"},
    {"F8", "F8"},
    {"F9", "F9"},
    {"F10", "F10"},
    {"F11", "F11"},
    {"F12", "F12"},
    {"F13", "F13"},
    {"F14", "F14"},
    {"F15", "F15"},
    {"F16", "F16"},
    {"F17", "F17"},
    {"F18", "F18"},
    {"F19", "F19"},
    {"F20", "F20"},
    {"F21", "F21"},
    {"F22", "F22"},
    {"F23", "F23"},
    {"F24", "F24"},
    {"Space", "space"},
    {"Enter", "Return"},
    {"Tab", "Tab"},
    {"Backspace", "BackSpace"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "Page_Up"},
    {"PageDown", "Page_Down"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"Up", "Up"},
    {"Down", "Down"},
    {"Left", "Left"},
    {"Right", "Right"},
    {"Numpad0", "KP_0"},
    {"Numpad1", "KP_1"},
    {"Numpad2", "KP_2"},
    {"Numpad3", "KP_3"},
    {"Numpad4", "KP_4"},
    {"Numpad5", "KP_5"},
    {"Numpad6", "KP_6"},
    {"Numpad7", "KP_7"},
    {"Numpad8", "KP_8"},
    {"Numpad9", "KP_9"},
    {"NumpadAdd", "KP_Add"},
    {"NumpadSubtract", "KP_Subtract"},
    {"NumpadMultiply", "KP_Multiply"},
    {"NumpadDivide", "KP_Divide"},
    {"NumpadDecimal", "KP_Decimal"},
    {"NumpadEnter", "KP_Enter"},
};

// Letters are found by their lowercase position and the same index picks the uppercase name, so
// "q" and "Q" both give name "Q", keysym "q".
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLowerLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";

struct ModifierName {
  std::string_view name;
  std::uint8_t bit;
};
// Three spellings set the same Ctrl bit, so Control+A and CommandOrControl+A parse alike.
constexpr std::array<ModifierName, 6> kModifierNames{{
    {"Ctrl", kCtrl},
    {"Control", kCtrl},
    {"CommandOrControl", kCtrl},
    {"Alt", kAlt},
    {"Shift", kShift},
    {"Super", kSuper},
}};

// Folds only ASCII A to Z; other bytes compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::uint8_t> find_modifier(std::string_view name) {
  for (const auto& m : kModifierNames) {
    if (same_name(m.name, name)) return m.bit;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Every plus sign ends a piece, so "Ctrl + A" gives "Ctrl" and "A", while "Ctrl++" gives "Ctrl"
// and two empty pieces, which parse_accelerator rejects.
std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      pieces.push_back(trim(text.substr(start)));
      return pieces;
    }
    pieces.push_back(trim(text.substr(start, plus - start)));
    start = plus + 1;
  }
}

}  // namespace

std::optional<KeyName> find_key(std::string_view name) {
  // A one-character name is never looked up in kNamedKeys.
  if (name.size() == 1) {
    char c = lower(name[0]);
    if (std::size_t i = kLowerLetters.find(c); i != std::string_view::npos) {
      return KeyName{kLetters.substr(i, 1), kLowerLetters.substr(i, 1)};
    }
    if (std::size_t i = kDigits.find(c); i != std::string_view::npos) {
      return KeyName{kDigits.substr(i, 1), kDigits.substr(i, 1)};
    }
    return std::nullopt;
  }
  for (const auto& k : kNamedKeys) {
    if (same_name(k.name, name)) return k;
  }
  return std::nullopt;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  // A blank text gets its own message here, before splitting would report it as an empty part.
  if (trim(text).empty()) return fail("the shortcut is empty");
  Accelerator acc;
  std::optional<std::string_view> main_key;
  for (std::string_view piece : split_plus(text)) {
    if (piece.empty()) return fail("shortcut \"" + std::string(text) + "\" has an empty part");
    // A piece is tried as a modifier first; repeating one, as in Ctrl+Control+A, just sets the
    // same bit again.
    if (auto bit = find_modifier(piece)) {
      if (main_key) {
        return fail("modifier \"" + std::string(piece) + "\" comes after the key \"" +
                    std::string(*main_key) + "\" in shortcut \"" + std::string(text) + "\"");
      }
      acc.modifiers |= *bit;
      continue;
    }
    auto key = find_key(piece);
    if (!key) return fail("unknown key \"" + std::string(piece) + "\" in shortcut \"" +
                      std::string(text) + "\"");
    if (main_key) {
      return fail("shortcut \"" + std::string(text) + "\" has two main keys, \"" +
                  std::string(*main_key) + "\" and \"" + std::string(piece) + "\"");
    }
    // main_key keeps the piece as written, used only in failure texts.
    main_key = piece;
    acc.key = *key;
  }
  if (!main_key) return fail("shortcut \"" + std::string(text) + "\" has no main key");
  return acc;
}

// Modifiers come out in a fixed order whatever the input order, so "shift+ctrl+a" becomes
// "Ctrl+Shift+A".
std::string Accelerator::text() const {
  std::string out;
  if (modifiers & kCtrl) out += "Ctrl+";
  if (modifiers & kAlt) out += "Alt+";
  if (modifiers & kShift) out += "Shift+";
  if (modifiers & kSuper) out += "Super+";
  out += key.name;
  return out;
}

// Same fixed order as text, with the keysym instead of the name: Ctrl and Shift on key A give
// "<Control><Shift>a".
std::string Accelerator::keybinding() const {
  std::string out;
  if (modifiers & kCtrl) out += "<Control>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kSuper) out += "<Super>";
  out += key.keysym;
  return out;
}

std::optional<Accelerator> parse_keybinding(std::string_view binding) {
  Accelerator acc;
  // Each leading angle-bracket group must name a known modifier, in any letter case; Primary, Mod1
  // and Mod4 are accepted besides the names keybinding writes.
  while (!binding.empty() && binding.front() == '<') {
    std::size_t close = binding.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view mod = binding.substr(1, close - 1);
    if (same_name(mod, "Control") || same_name(mod, "Ctrl") || same_name(mod, "Primary")) {
      acc.modifiers |= kCtrl;
    } else if (same_name(mod, "Alt") || same_name(mod, "Mod1")) {
      acc.modifiers |= kAlt;
    } else if (same_name(mod, "Shift")) {
      acc.modifiers |= kShift;
    } else if (same_name(mod, "Super") || same_name(mod, "Mod4")) {
      acc.modifiers |= kSuper;
    } else {
      return std::nullopt;
    }
    binding.remove_prefix(close + 1);
  }
  // A single character goes through find_key, so "A" is read like "a"; longer names must equal a
  // keysym exactly, case included, and an empty rest matches nothing.
  if (binding.size() == 1) {
    auto key = find_key(binding);
    if (!key) return std::nullopt;
    acc.key = *key;
    return acc;
  }
  for (const auto& k : kNamedKeys) {
    if (k.keysym == binding) {
      acc.key = k;
      return acc;
    }
  }
  return std::nullopt;
}

}  // namespace tellowisp::shell
