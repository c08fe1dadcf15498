// The X11 backend on a private X server: what a focused window really receives.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "clavonel/clavonel.h"
#include "clavonel/log.h"
#include "x11_event_window.h"

namespace clavonel {
namespace {

using testing::ReceivedKey;
using testing::X11EventWindow;
using testing::xkb_description;

// The keyboard is destroyed in its own scope before wait_for, so any release-on-drop event would
// also be counted; exactly four events must arrive.
TEST(X11Backend, CtrlVReachesTheFocusedWindowInOrder) {
  X11EventWindow window;
  ASSERT_TRUE(window.ready());
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard) << keyboard.error().message();
    ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
    ASSERT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Click));
    ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Release));
    EXPECT_TRUE(keyboard->held_keys().empty());
  }
  // wait_for returns what has arrived, possibly fewer events than asked for, which is why the size
  // is asserted separately.
  const std::vector<ReceivedKey> got = window.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  // The V key's first symbol is the lower-case letter; it arrives with Control down.
  EXPECT_TRUE(got[0].press);
  EXPECT_EQ(got[0].keysym, XK_Control_L);
  EXPECT_TRUE(got[1].press);
  EXPECT_EQ(got[1].keysym, XK_v);
  EXPECT_TRUE(got[1].state & ControlMask);
  EXPECT_EQ(got[1].text, "\x16") << "Control+V";
  EXPECT_FALSE(got[2].press);
  EXPECT_EQ(got[2].keysym, XK_v);
  EXPECT_FALSE(got[3].press);
  EXPECT_EQ(got[3].keysym, XK_Control_L);
}

// Whether the core keyboard has any key down.
bool any_key_down(Display* display) {
  // XQueryKeymap fills 32 bytes, one bit per keycode for keycodes 0 to 255, so any nonzero byte
  // means some key is down.
  char keys[32] = {};
  XQueryKeymap(display, keys);
  for (char k : keys)
    if (k) return true;
  return false;
}

// Another client (the user's hand, as xdotool keydown gives it) holds modifiers when the stroke
// comes: the keyboard lets them go in the queue, the V arrives with Control alone, and nothing
// presses them again, neither the stroke nor the user's own release later.
TEST(X11Backend, ModifiersHeldElsewhereAreLetGoForTheStroke) {
  // A second connection plays the other client whose held modifiers the keyboard must let go.
  Display* hand = XOpenDisplay(nullptr);
  ASSERT_NE(hand, nullptr);
  const std::pair<const char*, std::vector<KeySym>> cases[] = {
      {"Control and Alt of the shortcut", {XK_Control_L, XK_Alt_L}},
      {"Shift", {XK_Shift_L}},
      {"AltGr and Super", {XK_ISO_Level3_Shift, XK_Super_L}},
  };
  for (const auto& [name, syms] : cases) {
    SCOPED_TRACE(name);
    std::vector<unsigned> held;
    for (KeySym sym : syms) {
      // XKeysymToKeycode gives 0 for a keysym not on the current map, and the case cannot run
      // without its keycode.
      held.push_back(XKeysymToKeycode(hand, sym));
      ASSERT_NE(held.back(), 0u);
    }
    X11EventWindow window;
    ASSERT_TRUE(window.ready());
    // XTest presses from the other connection, and XSync ensures the server has them before the
    // keyboard is created and queried.
    for (unsigned code : held) XTestFakeKeyEvent(hand, code, True, CurrentTime);
    XSync(hand, False);
    {
      auto keyboard = Clavonel::create(KeyboardSettings::defaults());
      ASSERT_TRUE(keyboard) << keyboard.error().message();
      auto down = keyboard->modifiers_down();
      ASSERT_TRUE(down);
      // Compared as sets, since the order of modifiers_down is not checked.
      EXPECT_EQ(std::set<unsigned>(down->begin(), down->end()),
                std::set<unsigned>(held.begin(), held.end()));
      ASSERT_TRUE(keyboard->release_modifiers());
      EXPECT_TRUE(keyboard->modifiers_down()->empty());
      ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
      ASSERT_TRUE(keyboard->key(Key::Other(0x56), KeyDirection::Click));
      ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Release));
    }
    for (unsigned code : held) XTestFakeKeyEvent(hand, code, False, CurrentTime);
    XSync(hand, False);

    // The expected events are the held presses, their releases by release_modifiers, and the four
    // events of the stroke; the user's later releases must add nothing. For example, two held keys
    // give 2*2+4 = 8, and one more is awaited so a surplus event would show.
    const std::size_t expected = 2 * held.size() + 4;
    const std::vector<ReceivedKey> got = window.wait_for(expected + 1);
    ASSERT_EQ(got.size(), expected) << "a key was pressed again, or released twice";
    std::set<unsigned> released;
    // The first held.size() events are the other client's presses and the next held.size() are the
    // releases, in any order among themselves, hence the set.
    for (std::size_t i = 0; i < held.size(); ++i) {
      EXPECT_TRUE(got[i].press);
      EXPECT_FALSE(got[held.size() + i].press);
      released.insert(got[held.size() + i].keycode);
    }
    EXPECT_EQ(released, std::set<unsigned>(held.begin(), held.end()));
    // Index 2*held.size()+1 skips the presses, the releases and the Control press to reach the V
    // press.
    const ReceivedKey& v = got[2 * held.size() + 1];
    EXPECT_TRUE(v.press);
    EXPECT_EQ(v.keysym, XK_v);
    // Among these masks only Control may be set, showing the other client's modifiers really were
    // up during the stroke.
    EXPECT_EQ(v.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Mod5Mask), ControlMask);
    EXPECT_EQ(v.text, "\x16") << "Control+V";
    // After the user's own releases nothing is down, so those releases did not press anything
    // again.
    EXPECT_FALSE(any_key_down(hand));
  }
  XCloseDisplay(hand);
}

// Loads a layout with setxkbmap (locking its `group`, counted from 0) for one scope, and the US
// layout again after it.
class Layout {
 public:
  // ok_ is true only when setxkbmap exits 0 and the group lock succeeds. If the display cannot be
  // opened, the lock is not attempted and ok_ keeps setxkbmap's result.
  Layout(const std::string& layouts, int group) {
    ok_ = std::system(("setxkbmap " + layouts).c_str()) == 0;
    if (Display* d = XOpenDisplay(nullptr)) {
      ok_ = ok_ && XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
      XSync(d, False);
      XCloseDisplay(d);
    }
  }
  // Runs whether or not loading succeeded, and its exit status is ignored.
  ~Layout() { (void)std::system("setxkbmap us"); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A letter key is the key that types the letter in the active layout, and where none does, the
// key at the letter's place lent the letter for the stroke: Control with it gives the control
// character on every layout, and the keyboard map is whole again afterwards.
TEST(X11Backend, LetterKeyWithControlOnEveryLayout) {
  // keycode is the key the window must see for the letter, and lent says whether the keyboard must
  // log that it lent the letter to that keycode.
  struct Case {
    const char* layouts;
    int group;
    Key key;
    char letter;
    unsigned keycode;  // evdev keycodes: <AB04> 55, <AD01> 24, <AC01> 38
    bool lent;
  };
  const Case cases[] = {
      {"us", 0, Key::Other(0x56), 'v', 55, false},
      {"fr", 0, Key::Other(0x56), 'v', 55, false},
      {"fr", 0, Key::Other(0x51), 'q', 38, false},  // AZERTY types q where QWERTY has a
      {"fr", 0, Key::A, 'a', 24, false},
      {"ru", 0, Key::Other(0x56), 'v', 55, true},
      {"ru", 0, Key::Other(0x51), 'q', 24, true},
      {"gr", 0, Key::Other(0x56), 'v', 55, true},
      {"ua", 0, Key::V, 'v', 55, true},
      {"us,ru", 1, Key::Other(0x56), 'v', 55, true},  // the Russian group active
  };
  // Collects only lines beginning "lent the letter", so each case can check whether a key was lent
  // and which one.
  std::vector<std::string> lent;
  log::set_logger([&](const log::Record& r) {
    if (r.text.starts_with("lent the letter")) lent.emplace_back(r.text);
  });
  log::set_max_level(log::Level::Debug);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layouts) + " " + debug_text(c.key));
    Layout layout(c.layouts, c.group);
    ASSERT_TRUE(layout.ok());
    // A snapshot of the full keyboard description, compared after the stroke to show the lent
    // letter was taken back.
    const std::string before = xkb_description();
    ASSERT_FALSE(before.empty());
    // The logger collects across cases, so each case starts from an empty list.
    lent.clear();
    X11EventWindow window;
    ASSERT_TRUE(window.ready());
    {
      auto keyboard = Clavonel::create(KeyboardSettings::defaults());
      ASSERT_TRUE(keyboard) << keyboard.error().message();
      ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Press));
      ASSERT_TRUE(keyboard->key(c.key, KeyDirection::Click));
      ASSERT_TRUE(keyboard->key(Key::Control, KeyDirection::Release));
    }
    const std::vector<ReceivedKey> got = window.wait_for(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].keycode, c.keycode);
    // The window sees the letter typed, and the text is the control character letter - 'a' + 1:
    // 'v' gives 22, 'q' gives 17, 'a' gives 1.
    EXPECT_EQ(got[1].typed, static_cast<unsigned long>(c.letter));
    EXPECT_TRUE(got[1].state & ControlMask);
    EXPECT_EQ(got[1].text, std::string(1, static_cast<char>(c.letter - 'a' + 1)));
    // The release comes from the same keycode as the press.
    EXPECT_EQ(got[2].keycode, c.keycode);
    EXPECT_EQ(lent, c.lent ? std::vector<std::string>{std::string("lent the letter ") + c.letter +
                                                      " to keycode " + std::to_string(c.keycode)}
                           : std::vector<std::string>{});
    EXPECT_EQ(xkb_description(), before) << "the keyboard map was not restored";
  }
  // Turns logging off and drops the logger, which refers to the local vector lent.
  log::set_max_level(log::Level::Off);
  log::set_logger({});
}

// Shift is pressed and never released, so with default settings the destruction sends its key-up
// and two events arrive, the second a release.
TEST(X11Backend, DropReleasesAHeldKey) {
  X11EventWindow window;
  ASSERT_TRUE(window.ready());
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard) << keyboard.error().message();
    ASSERT_TRUE(keyboard->key(Key::Shift, KeyDirection::Press));
  }
  const std::vector<ReceivedKey> got = window.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].press);
  EXPECT_FALSE(got[1].press);
  EXPECT_EQ(got[1].keysym, XK_Shift_L);
}

TEST(X11Backend, KeysymOutsideTheKeymapGoesThroughABorrowedKeycode) {
  // read_mapping snapshots the keycode-to-keysym table. € must be absent so the keyboard has to
  // borrow a keycode for it.
  const testing::KeyboardMapping before = testing::read_mapping();
  ASSERT_GT(before.per_keycode, 0);
  for (unsigned long sym : before.syms) ASSERT_NE(sym, 0x10020ACul) << "'€' is already mapped";

  X11EventWindow window;
  ASSERT_TRUE(window.ready());
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard) << keyboard.error().message();
    ASSERT_TRUE(keyboard->key(Key::Unicode(U'€'), KeyDirection::Click));
    ASSERT_TRUE(keyboard->key(Key::Unicode(U'a'), KeyDirection::Click));
  }
  const std::vector<ReceivedKey> got = window.wait_for(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].press);
  // Unicode keysyms are 0x1000000 plus the code point, so this is € itself, not some other symbol.
  EXPECT_EQ(got[0].keysym, 0x10020ACul);
  EXPECT_FALSE(got[1].press);
  EXPECT_EQ(got[1].keysym, 0x10020ACul);
  // The borrowed keycode produced nothing before.
  for (unsigned long sym : before.row(static_cast<int>(got[0].keycode))) EXPECT_EQ(sym, 0ul);
  EXPECT_EQ(got[2].keysym, XK_a);
  EXPECT_EQ(got[2].text, "a");
  EXPECT_EQ(got[3].keysym, XK_a);

  // The whole mapping matches the snapshot again, so the borrowed keycode was emptied afterwards.
  EXPECT_EQ(testing::read_mapping(), before) << "the mapping was not restored";
}

// Checked by keycode against the backend's own records of what it mapped where: a client that
// is slow to take in a quick run of mapping changes may translate late, which is not the
// backend's doing.
TEST(X11Backend, MoreForeignCharactersThanSpareKeycodes) {
  const testing::KeyboardMapping before = testing::read_mapping();
  // syms is flat with per_keycode entries per keycode, so this is the number of keycodes counted
  // from min_keycode. A spare keycode is one whose every entry is 0.
  const int keycodes = static_cast<int>(before.syms.size()) / before.per_keycode;
  int spare = 0;
  for (int code = before.min_keycode; code < before.min_keycode + keycodes; ++code) {
    bool empty = true;
    for (unsigned long sym : before.row(code)) empty = empty && sym == 0;
    spare += empty;
  }
  ASSERT_GT(spare, 0);
  // Greek letters, none on the US map: more of them than there are spare keycodes.
  std::vector<char32_t> letters;
  // Collects spare + 5 letters upward from α, leaving out ς.
  for (char32_t c = U'α'; letters.size() < static_cast<std::size_t>(spare) + 5; ++c)
    if (c != U'ς') letters.push_back(c);

  std::vector<std::pair<unsigned long, unsigned>> mapped;  // keysym, keycode
  // Parses the backend's "mapped keysym ... on keycode ..." debug lines into pairs, in the order
  // they are logged.
  log::set_logger([&](const log::Record& r) {
    unsigned long sym = 0;
    unsigned code = 0;
    if (std::sscanf(std::string(r.text).c_str(), "mapped keysym %lu on keycode %u", &sym, &code) ==
        2)
      mapped.emplace_back(sym, code);
  });
  log::set_max_level(log::Level::Debug);
  X11EventWindow window;
  ASSERT_TRUE(window.ready());
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard) << keyboard.error().message();
    for (char32_t c : letters) ASSERT_TRUE(keyboard->key(Key::Unicode(c), KeyDirection::Click));
  }
  log::set_max_level(log::Level::Off);
  log::set_logger({});

  const std::vector<ReceivedKey> got = window.wait_for(2 * letters.size());
  ASSERT_EQ(got.size(), 2 * letters.size());
  // One mapping line per letter, in typing order, so mapped[i] belongs to letters[i].
  ASSERT_EQ(mapped.size(), letters.size());
  std::set<unsigned> used;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // The keysym is the letter's Unicode keysym, 0x1000000 ORed with the code point.
    EXPECT_EQ(mapped[i].first, 0x1000000ul | letters[i]) << i;
    EXPECT_EQ(got[2 * i].keycode, mapped[i].second) << i;
    EXPECT_TRUE(got[2 * i].press);
    EXPECT_EQ(got[2 * i + 1].keycode, mapped[i].second) << i;
    EXPECT_FALSE(got[2 * i + 1].press);
    used.insert(mapped[i].second);
    // Only keycodes that produced nothing are borrowed.
    for (unsigned long sym : before.row(static_cast<int>(mapped[i].second))) EXPECT_EQ(sym, 0ul);
  }
  // Every borrowed keycode was empty before (checked above) and their number equals spare. With
  // more letters than spare keycodes, the spare ones were reused and no keycode that produces
  // something was taken.
  EXPECT_EQ(used.size(), static_cast<std::size_t>(spare)) << "spare keycodes were lent again";
  EXPECT_EQ(testing::read_mapping(), before);
}

// 'A' sits on the US map only with Shift. It must arrive as itself with no Shift state, and the
// mapping must be the same afterwards.
TEST(X11Backend, ShiftedCharacterTypedAsItself) {
  const testing::KeyboardMapping before = testing::read_mapping();
  X11EventWindow window;
  ASSERT_TRUE(window.ready());
  {
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_TRUE(keyboard) << keyboard.error().message();
    ASSERT_TRUE(keyboard->key(Key::Unicode(U'A'), KeyDirection::Click));
  }
  const std::vector<ReceivedKey> got = window.wait_for(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].keysym, XK_A);
  EXPECT_EQ(got[0].text, "A") << "typed without Shift, through a borrowed keycode";
  EXPECT_EQ(got[0].state & ShiftMask, 0u);
  EXPECT_EQ(testing::read_mapping(), before);
}

TEST(X11Backend, NoDisplayIsAConnectionError) {
  // DISPLAY's current value is kept so it can be put back after the cases change it.
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "no connection could be established: (DISPLAY is not set)"},
      {":4242", "no connection could be established: (the X display could not be opened)"},
  };
  // An unset DISPLAY and a display with no server both fail as Connection errors, with different
  // detail texts.
  for (const auto& [display, text] : cases) {
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    auto keyboard = Clavonel::create(KeyboardSettings::defaults());
    ASSERT_FALSE(keyboard);
    EXPECT_EQ(keyboard.error().kind, KeyboardCreateError::Kind::Connection);
    EXPECT_EQ(keyboard.error().message(), text);
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

// Each of these keys fails with InvalidInput on Press and leaves the held list empty.
TEST(X11Backend, KeysWithoutAnX11Equivalent) {
  auto keyboard = Clavonel::create(KeyboardSettings::defaults());
  ASSERT_TRUE(keyboard) << keyboard.error().message();
  const Key keys[] = {Key::GamepadA, Key::Other(0), Key::Unicode(U'\x01')};
  for (const Key& key : keys) {
    SCOPED_TRACE(debug_text(key));
    const InputResult result = keyboard->key(key, KeyDirection::Press);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, KeyInputError::Kind::InvalidInput);
    EXPECT_TRUE(keyboard->held_keys().empty());
  }
}

}  // namespace
}  // namespace clavonel
