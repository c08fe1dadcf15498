// Key: numbering, names, equality and diagnostic texts.
#include <gtest/gtest.h>

#include <set>

#include "clavonel/key.h"

namespace clavonel {
namespace {

// A kind's integer value is its position in KeyKind. The cases pin the ends of each run (digits 0
// to 9, letters 10 to 35, F1 to F24 at 81 to 104) and the last three slots, so inserting or moving
// an enumerator shifts these numbers and fails here.
TEST(Key, NumberingFollowsTheEnumerationOrder) {
  const std::pair<KeyKind, int> cases[] = {
      {KeyKind::Num0, 0},   {KeyKind::Num9, 9},      {KeyKind::A, 10},
      {KeyKind::Z, 35},     {KeyKind::AbntC1, 36},   {KeyKind::Control, 55},
      {KeyKind::F1, 81},    {KeyKind::F24, 104},     {KeyKind::Return, 230},
      {KeyKind::Zoom, 252}, {KeyKind::Unicode, 253}, {KeyKind::Other, 254},
  };
  for (const auto& [kind, number] : cases) {
    // The trace tags any failing expectation with the kind's name, so the failing row of the table
    // shows in the output.
    SCOPED_TRACE(kind_name(kind));
    EXPECT_EQ(static_cast<int>(kind), number);
  }
}

TEST(Key, NamesAreUniqueAndInTableOrder) {
  std::set<std::string_view> seen;
  // set::insert returns false in .second for a name already present, so a duplicate name fails at
  // the second kind that carries it.
  for (int i = 0; i < kKeyKindCount; ++i) EXPECT_TRUE(seen.insert(kind_name(KeyKind(i))).second);
  // Named keys stand alphabetically, letter case ignored, F and Numpad keys in numeric order.
  auto folded = [](std::string_view s) {
    std::string out;
    for (char c : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // The walk starts at 37 so the first comparison is AbntC1 (36) against its successor. The digits
  // and letters below 36, and Unicode (253) and Other (254), are left out of the order check.
  for (int i = 37; i < 253; ++i) {
    const std::string prev = folded(kind_name(KeyKind(i - 1)));
    const std::string here = folded(kind_name(KeyKind(i)));
    // Plain string order would put "f10" before "f2", so consecutive F keys (names of at most
    // three characters) and consecutive Numpad keys are exempt. The length limit keeps longer
    // names that start with f under the alphabetical rule.
    const bool numbered =
        (prev.starts_with("f") && here.starts_with("f") && prev.size() <= 3 && here.size() <= 3) ||
        (prev.starts_with("numpad") && here.starts_with("numpad"));
    if (!numbered) {
      EXPECT_LT(prev, here) << "at " << i;
    }
  }
}

// The cases show runs that map in step (Num0 to Num9 onto 0x30 to 0x39), two kinds that share one
// code (Attn and DBENoRoman), and None mapping to 0xFF.
TEST(Key, VirtualKeysOfNamedKeys) {
  const std::pair<Key, std::uint16_t> cases[] = {
      {Key::Num0, 0x30},    {Key::Num9, 0x39},   {Key::A, 0x41},          {Key::Z, 0x5A},
      {Key::F1, 0x70},      {Key::F24, 0x87},    {Key::Numpad0, 0x60},    {Key::Numpad9, 0x69},
      {Key::Control, 0x11}, {Key::Return, 0x0D}, {Key::Tab, 0x09},        {Key::None, 0xFF},
      {Key::Delete, 0x2E},  {Key::Attn, 0xF6},   {Key::DBENoRoman, 0xF6}, {Key::Zoom, 0xFB},
  };
  for (const auto& [key, vk] : cases) {
    SCOPED_TRACE(debug_text(key));
    EXPECT_EQ(named_virtual_key(key.kind()), vk);
  }
}

// Keys compare by kind, and for Other and Unicode by their value too. A named key never equals an
// Other carrying some code, nor does a Unicode equal an Other with the same number.
TEST(Key, Equality) {
  EXPECT_EQ(Key::Control, Key(KeyKind::Control));
  EXPECT_NE(Key::Control, Key::LControl);
  EXPECT_NE(Key::V, Key::Other(0x56));
  EXPECT_EQ(Key::Other(0x56), Key::Other(0x56));
  EXPECT_NE(Key::Other(0x56), Key::Other(0x57));
  EXPECT_EQ(Key::Unicode(U'a'), Key::Unicode(U'a'));
  EXPECT_NE(Key::Unicode(U'a'), Key::Unicode(U'A'));
  EXPECT_NE(Key::Unicode(U'V'), Key::Other(U'V'));
}

TEST(Key, DiagnosticTexts) {
  const std::pair<Key, const char*> cases[] = {
      {Key::Num0, "Num0"},
      {Key::BrowserBack, "BrowserBack"},
      {Key::None, "None"},
      {Key::Other(86), "Other(86)"},
      {Key::Other(0xFFFFFFFF), "Other(4294967295)"},
      {Key::Unicode(U'x'), "Unicode('x')"},
      {Key::Unicode(U'€'), "Unicode('€')"},
      {Key::Unicode(U'😀'), "Unicode('😀')"},
      {Key::Unicode(U'\n'), "Unicode('\\n')"},
      {Key::Unicode(U'\''), "Unicode('\\'')"},
      {Key::Unicode(U'\\'), "Unicode('\\\\')"},
      {Key::Unicode(U'\x7f'), "Unicode('\\u{7f}')"},
  };
  for (const auto& [key, text] : cases) EXPECT_EQ(debug_text(key), text);
  EXPECT_EQ(debug_text(KeyDirection::Press), "Press");
  EXPECT_EQ(debug_text(KeyDirection::Release), "Release");
  EXPECT_EQ(debug_text(KeyDirection::Click), "Click");
}

}  // namespace
}  // namespace clavonel
