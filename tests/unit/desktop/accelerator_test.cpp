/*
 * Tests the shortcut parser. `parse_accelerator` turns user text into a canonical `text()` and a
 * desktop `keybinding()` spelling, and `parse_keybinding` reads that spelling back. Accepted cases
 * also check that round trip. Letters, digits, numpad digits and F1 to F24 are swept in one test.
 * Refused texts must carry an exact message naming what is wrong. Keybindings with unknown
 * modifiers or keys, or broken brackets, read as none.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

namespace tellowisp::shell {
namespace {

// One accepted input: the text as typed, the canonical text expected from `text()`, and the
// desktop spelling expected from `keybinding()`.
struct Accepted {
  const char* text;
  const char* canonical;
  const char* keybinding;
};

TEST(Accelerator, AcceptsModifiersThenOneKey) {
  // The cases pin down the normal form. Modifiers come out as Ctrl, Alt, Shift, Super whatever
  // order they were typed in, so Shift+Alt+Ctrl+Super+Enter becomes Ctrl+Alt+Shift+Super+Enter.
  // Names match without regard to case, spaces around "+" are dropped, a repeated modifier counts
  // once, and CommandOrControl means Ctrl.
  const Accepted cases[] = {
      {"Ctrl+Alt+Space", "Ctrl+Alt+Space", "<Control><Alt>space"},
      {"Control+Shift+A", "Ctrl+Shift+A", "<Control><Shift>a"},
      {"CommandOrControl+Q", "Ctrl+Q", "<Control>q"},
      {"Super+Numpad5", "Super+Numpad5", "<Super>KP_5"},
      {"F9", "F9", "F9"},
      {"Shift+F24", "Shift+F24", "<Shift>F24"},
      {"Tab", "Tab", "Tab"},
      {"Alt+7", "Alt+7", "<Alt>7"},
      {"ctrl+alt+space", "Ctrl+Alt+Space", "<Control><Alt>space"},
      {"Shift+Alt+Ctrl+Super+Enter", "Ctrl+Alt+Shift+Super+Enter",
       "<Control><Alt><Shift><Super>Return"},
      {"Ctrl + Alt + Space", "Ctrl+Alt+Space", "<Control><Alt>space"},
      {"Ctrl+Ctrl+B", "Ctrl+B", "<Control>b"},
      {"Alt+Backspace", "Alt+Backspace", "<Alt>BackSpace"},
      {"Ctrl+Minus", "Ctrl+Minus", "<Control>minus"},
      {"Ctrl+Equal", "Ctrl+Equal", "<Control>equal"},
      {"Ctrl+BracketLeft", "Ctrl+BracketLeft", "<Control>bracketleft"},
      {"Ctrl+BracketRight", "Ctrl+BracketRight", "<Control>bracketright"},
      {"Ctrl+Backslash", "Ctrl+Backslash", "<Control>backslash"},
      {"Ctrl+Semicolon", "Ctrl+Semicolon", "<Control>semicolon"},
      {"Ctrl+Quote", "Ctrl+Quote", "<Control>apostrophe"},
      {"Ctrl+Backquote", "Ctrl+Backquote", "<Control>grave"},
      {"Ctrl+Comma", "Ctrl+Comma", "<Control>comma"},
      {"Ctrl+Period", "Ctrl+Period", "<Control>period"},
      {"Ctrl+Slash", "Ctrl+Slash", "<Control>slash"},
      {"Home", "Home", "Home"},
      {"End", "End", "End"},
      {"PageUp", "PageUp", "Page_Up"},
      {"PageDown", "PageDown", "Page_Down"},
      {"Insert", "Insert", "Insert"},
      {"Delete", "Delete", "Delete"},
      {"Alt+Up", "Alt+Up", "<Alt>Up"},
      {"Alt+Down", "Alt+Down", "<Alt>Down"},
      {"Alt+Left", "Alt+Left", "<Alt>Left"},
      {"Alt+Right", "Alt+Right", "<Alt>Right"},
      {"Numpad0", "Numpad0", "KP_0"},
      {"NumpadAdd", "NumpadAdd", "KP_Add"},
      {"NumpadSubtract", "NumpadSubtract", "KP_Subtract"},
      {"NumpadMultiply", "NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "NumpadDivide", "KP_Divide"},
      {"NumpadDecimal", "NumpadDecimal", "KP_Decimal"},
      {"Ctrl+NumpadEnter", "Ctrl+NumpadEnter", "<Control>KP_Enter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto acc = parse_accelerator(c.text);
    // An ASSERT inside the loop ends the whole test at the first failing case, with the parser's
    // error text shown.
    ASSERT_TRUE(acc.has_value()) << acc.error();
    EXPECT_EQ(acc->text(), c.canonical);
    EXPECT_EQ(acc->keybinding(), c.keybinding);
    // The desktop's spelling reads back as the same combination.
    auto back = parse_keybinding(acc->keybinding());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->text(), c.canonical);
  }
}

// Letters come out as lower-case keysyms: for 'Q', 'Q' - 'A' + 'a' gives "q".
TEST(Accelerator, EveryLetterDigitAndFunctionKey) {
  for (char c = 'A'; c <= 'Z'; ++c) {
    std::string text = std::string("Ctrl+") + c;
    auto acc = parse_accelerator(text);
    ASSERT_TRUE(acc.has_value()) << text;
    EXPECT_EQ(acc->key.keysym, std::string(1, static_cast<char>(c - 'A' + 'a')));
  }
  for (char c = '0'; c <= '9'; ++c) {
    ASSERT_TRUE(parse_accelerator(std::string("Alt+") + c).has_value());
    ASSERT_TRUE(parse_accelerator(std::string("Numpad") + c).has_value());
  }
  for (int n = 1; n <= 24; ++n) {
    ASSERT_TRUE(parse_accelerator("F" + std::to_string(n)).has_value()) << n;
  }
  // F0 and F25 are rejected, which fixes the function-key range at F1 to F24.
  EXPECT_FALSE(parse_accelerator("F25").has_value());
  EXPECT_FALSE(parse_accelerator("F0").has_value());
}

// One refused input and the exact error text it must produce.
struct Refused {
  const char* text;
  const char* message;
};

TEST(Accelerator, RefusesWithATextThatNamesTheFault) {
  // "Hyper" is reported as an unknown key, not as a modifier. A blank between two pluses counts as
  // an empty part. A modifier after the main key, a second main key, and modifiers alone each have
  // their own message quoting the whole shortcut.
  const Refused cases[] = {
      {"", "the shortcut is empty"},
      {"   ", "the shortcut is empty"},
      {"Ctrl+Foo", "unknown key \"Foo\" in shortcut \"Ctrl+Foo\""},
      {"Ctrl+Alt+Espace", "unknown key \"Espace\" in shortcut \"Ctrl+Alt+Espace\""},
      {"Hyper+A", "unknown key \"Hyper\" in shortcut \"Hyper+A\""},
      {"IntlBackslash", "unknown key \"IntlBackslash\" in shortcut \"IntlBackslash\""},
      {"Ctrl++A", "shortcut \"Ctrl++A\" has an empty part"},
      {"Ctrl+", "shortcut \"Ctrl+\" has an empty part"},
      {"+A", "shortcut \"+A\" has an empty part"},
      {"Ctrl+ +A", "shortcut \"Ctrl+ +A\" has an empty part"},
      {"A+Ctrl", "modifier \"Ctrl\" comes after the key \"A\" in shortcut \"A+Ctrl\""},
      {"Ctrl+Space+Alt",
       "modifier \"Alt\" comes after the key \"Space\" in shortcut \"Ctrl+Space+Alt\""},
      {"Ctrl+A+B", "shortcut \"Ctrl+A+B\" has two main keys, \"A\" and \"B\""},
      {"Space+Enter", "shortcut \"Space+Enter\" has two main keys, \"Space\" and \"Enter\""},
      {"Ctrl+Alt", "shortcut \"Ctrl+Alt\" has no main key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto acc = parse_accelerator(c.text);
    ASSERT_FALSE(acc.has_value());
    EXPECT_EQ(acc.error(), c.message);
  }
}

TEST(Accelerator, KeybindingsItDoesNotKnowReadAsNone) {
  EXPECT_FALSE(parse_keybinding("<Hyper>a").has_value());
  EXPECT_FALSE(parse_keybinding("<Control>XF86AudioPlay").has_value());
  EXPECT_FALSE(parse_keybinding("<Control").has_value());
  EXPECT_FALSE(parse_keybinding("").has_value());
  // The desktop's other names for Ctrl and Alt, <Primary> and <Mod1>, read back as Ctrl+Alt in the
  // canonical text.
  auto primary = parse_keybinding("<Primary><Mod1>space");
  ASSERT_TRUE(primary.has_value());
  EXPECT_EQ(primary->text(), "Ctrl+Alt+Space");
}

}  // namespace
}  // namespace tellowisp::shell
