// The X11 backend: key events through the XTest extension on the display named by $DISPLAY.
// A Key becomes a keysym, the keysym a keycode of the current keyboard mapping; a keysym that no
// key produces is typed through a spare keycode mapped for the occasion; the keyboard object
// empties its borrowed keycodes again when it is destroyed.
// A letter key (A to Z, as Windows's virtual keys 0x41 to 0x5A name them) is the key that types
// the letter in the active layout; where the layout types no such letter (Cyrillic, Greek, ...)
// it is the key at the letter's place, given the letter until the object is destroyed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "clavonel/clavonel.h"
#include "clavonel/log.h"

// After the library's headers: Xlib defines macros (None, ...) that clash with Key's names.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace clavonel {
namespace {

constexpr std::string_view kTarget = "clavonel::platform::x11_impl";

// Clients translate a keycode with their own copy of the mapping, which they fetch again only
// after the server announces a change; give them this long to translate the events sent through
// a borrowed keycode before that keycode changes again. Borrowed keycodes are therefore kept
// for the object's lifetime and changed again only at its end (or when no spare is left), so
// one wait serves a whole text.
constexpr std::chrono::milliseconds kRemapSettle{150};
constexpr std::chrono::milliseconds kMapSettle{30};

constexpr KeySym kNamedKeysyms[] = {
#define CLAVONEL_KEY(name, vk, keysym) static_cast<KeySym>(keysym),
#include "clavonel/key_table.def"
#undef CLAVONEL_KEY
};
static_assert(std::size(kNamedKeysyms) == static_cast<std::size_t>(KeyKind::Unicode));

// Where each letter a to z sits on the reference (US) layout, by XKB key name: the keys that
// Windows's letter virtual keys name on a layout without Latin letters, and the keys that
// toolkits read shortcuts from by position there.
constexpr std::array<std::string_view, 26> kLetterPlaces = {
    "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
    "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
    "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};

// The letter (0 for a, 25 for z) of a letter key: a named letter, or Other carrying the letter's
// virtual-key code, which is also the keysym of its capital.
std::optional<int> letter_of(const Key& key) {
  const int kind = static_cast<int>(key.kind());
  if (kind >= static_cast<int>(KeyKind::A) && kind <= static_cast<int>(KeyKind::Z))
    return kind - static_cast<int>(KeyKind::A);
  if (key.kind() == KeyKind::Other && key.code() >= XK_A && key.code() <= XK_Z)
    return static_cast<int>(key.code() - XK_A);
  return std::nullopt;
}

std::expected<KeySym, KeyInputError> keysym_of(const Key& key) {
  switch (key.kind()) {
    case KeyKind::Other:
      if (key.code() == NoSymbol)
        return std::unexpected(KeyInputError{KeyInputError::Kind::InvalidInput, "keysym 0"});
      return static_cast<KeySym>(key.code());
    case KeyKind::Unicode: {
      const char32_t c = key.character();
      switch (c) {
        case U'\t':
          return XK_Tab;
        case U'\n':
        case U'\r':
          return XK_Return;
        case U'\b':
          return XK_BackSpace;
        case U'\x1b':
          return XK_Escape;
        case U'\x7f':
          return XK_Delete;
        default:
          break;
      }
      if (c < 0x20 || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF)
        return std::unexpected(
            KeyInputError{KeyInputError::Kind::InvalidInput, "the character has no keysym"});
      // Latin-1 characters are their own keysyms; every other one has the Unicode keysym.
      if (c < 0x100) return static_cast<KeySym>(c);
      return static_cast<KeySym>(0x01000000 | c);
    }
    default: {
      const KeySym sym = kNamedKeysyms[static_cast<int>(key.kind())];
      if (sym == NoSymbol)
        return std::unexpected(
            KeyInputError{KeyInputError::Kind::InvalidInput, "the key does not exist on X11"});
      return sym;
    }
  }
}

// Errors of the mapping requests, caught for our own connection only; everything else goes on to
// the handler that was installed before (the toolkit's, in the program).
thread_local Display* g_trapped_display = nullptr;
thread_local int g_trapped_error = 0;
XErrorHandler g_previous_handler = nullptr;

int trap_error(Display* display, XErrorEvent* event) {
  if (display == g_trapped_display) {
    g_trapped_error = event->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

// Runs `request` and waits for the server's verdict; the X error code, or 0.
template <typename Request>
int trapped(Display* display, Request&& request) {
  g_trapped_display = display;
  g_trapped_error = 0;
  g_previous_handler = XSetErrorHandler(trap_error);
  request();
  XSync(display, False);
  XSetErrorHandler(g_previous_handler);
  g_trapped_display = nullptr;
  return g_trapped_error;
}

class X11Backend final : public Backend {
 public:
  explicit X11Backend(Display* display) : display_(display) {
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
  }

  ~X11Backend() override {
    if (!borrowed_.empty() || !lent_letters_.empty()) {
      std::this_thread::sleep_for(kRemapSettle);
      for (const Borrowed& b : borrowed_) (void)give_back(b.code);
      for (const LentLetter& l : lent_letters_) {
        if (auto put = write_row(l.code, l.saved); !put)
          log::error(kTarget, [&] { return put.error().message(); });
      }
    }
    XCloseDisplay(display_);
  }

  std::string_view log_target() const override { return kTarget; }

  InputResult key(const Key& key, KeyDirection direction, std::uintptr_t) override {
    const std::optional<int> letter = letter_of(key);
    KeyCode code = 0;
    if (letter) {
      auto found = letter_keycode(*letter);
      if (!found) return std::unexpected(found.error());
      code = *found;
    }
    std::expected<KeySym, KeyInputError> sym = keysym_of(key);
    // Without XKB's key names, a letter is looked up as its lower-case keysym, like a character.
    if (letter) sym = static_cast<KeySym>(XK_a + *letter);
    if (!sym) return std::unexpected(sym.error());
    // A character must come from a key's first symbol: the key is sent without modifiers.
    const bool first_symbol_only = key.kind() == KeyKind::Unicode;

    Borrowed* borrowed = code ? nullptr : borrowed_for(*sym);
    if (borrowed) code = borrowed->code;
    if (code == 0) {
      auto found = keycode_of(*sym, first_symbol_only);
      if (!found) return std::unexpected(found.error());
      code = *found;
    }
    if (code == 0) {
      auto lent = borrow(*sym);
      if (!lent) return std::unexpected(lent.error());
      borrowed = *lent;
      code = borrowed->code;
    }

    if (direction != KeyDirection::Release) {
      if (auto sent = send(code, true); !sent) return sent;
    }
    if (direction != KeyDirection::Press) {
      if (auto sent = send(code, false); !sent) return sent;
    }
    XSync(display_, False);
    // A held borrowed keycode is never lent to another keysym.
    if (borrowed) borrowed->held = direction == KeyDirection::Press;
    return {};
  }

  InputResult raw(std::uint16_t scan, KeyDirection direction, std::uintptr_t) override {
    // On X11 a raw code is a keycode.
    if (scan < min_keycode_ || scan > max_keycode_)
      return std::unexpected(KeyInputError{KeyInputError::Kind::InvalidInput,
                                           "the keycode is outside the server's range"});
    const auto code = static_cast<KeyCode>(scan);
    if (direction != KeyDirection::Release) {
      if (auto sent = send(code, true); !sent) return sent;
    }
    if (direction != KeyDirection::Press) {
      if (auto sent = send(code, false); !sent) return sent;
    }
    XSync(display_, False);
    return {};
  }

  // The keys of the modifier map (Shift, Lock, Control, Mod1 to Mod5: Alt, AltGr, Super, ...)
  // that the core keyboard has down, whichever device pressed them.
  std::expected<std::vector<std::uint16_t>, KeyInputError> modifiers_down() override {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map)
      return std::unexpected(
          KeyInputError{KeyInputError::Kind::Mapping, "the modifier mapping could not be read"});
    std::vector<std::uint16_t> down;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[i];
      if (code != 0 && (keys[code / 8] >> (code % 8) & 1) &&
          std::ranges::find(down, code) == down.end())
        down.push_back(code);
    }
    XFreeModifiermap(map);
    return down;
  }

  // XTest's key-up: the core keyboard lets the key go, whichever device holds it.
  InputResult release_modifier(std::uint16_t code, std::uintptr_t extra_info) override {
    return raw(code, KeyDirection::Release, extra_info);
  }

 private:
  struct Borrowed {
    KeyCode code;
    KeySym sym;
    bool held;
  };

  // One key's entry in the XKB map: its groups, its key type in each, and its symbols.
  struct KeyRow {
    unsigned char group_info = 0;
    unsigned char width = 0;
    std::array<unsigned char, XkbNumKbdGroups> types{};
    std::vector<KeySym> syms;  // width symbols per group
  };

  // A key at a letter's place, given that letter for the object's lifetime.
  struct LentLetter {
    int letter;
    KeyCode code;
    KeyRow saved;  // what it gives back at the end
  };

  struct XkbMap {
    XkbDescPtr desc = nullptr;
    ~XkbMap() {
      if (desc) XkbFreeKeyboard(desc, 0, True);
    }
  };

  struct Mapping {
    KeySym* syms = nullptr;
    int per_keycode = 0;
    ~Mapping() {
      if (syms) XFree(syms);
    }
  };

  std::expected<void, KeyInputError> fetch(Mapping& mapping) {
    mapping.syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode_),
                                       max_keycode_ - min_keycode_ + 1, &mapping.per_keycode);
    if (!mapping.syms)
      return std::unexpected(
          KeyInputError{KeyInputError::Kind::Mapping, "the keyboard mapping could not be read"});
    return {};
  }

  Borrowed* borrowed_for(KeySym sym) {
    for (Borrowed& b : borrowed_)
      if (b.sym == sym) return &b;
    return nullptr;
  }

  // The keycode that produces `sym` in the current mapping, or 0 when none does.
  std::expected<KeyCode, KeyInputError> keycode_of(KeySym sym, bool first_symbol_only) {
    Mapping mapping;
    if (auto read = fetch(mapping); !read) return std::unexpected(read.error());
    const int columns = first_symbol_only ? 1 : mapping.per_keycode;
    for (int code = min_keycode_; code <= max_keycode_; ++code) {
      const KeySym* row = mapping.syms + (code - min_keycode_) * mapping.per_keycode;
      for (int i = 0; i < columns; ++i)
        if (row[i] == sym) return static_cast<KeyCode>(code);
    }
    return KeyCode{0};
  }

  // Maps `sym` on a keycode that produces nothing, or else on one borrowed earlier and no
  // longer held.
  std::expected<Borrowed*, KeyInputError> borrow(KeySym sym) {
    Mapping mapping;
    if (auto read = fetch(mapping); !read) return std::unexpected(read.error());
    KeyCode spare = 0;
    for (int code = max_keycode_; code >= min_keycode_ && spare == 0; --code) {
      const KeySym* row = mapping.syms + (code - min_keycode_) * mapping.per_keycode;
      bool empty = true;
      for (int i = 0; i < mapping.per_keycode; ++i) empty = empty && row[i] == NoSymbol;
      if (empty) spare = static_cast<KeyCode>(code);
    }
    Borrowed* slot = nullptr;
    if (spare == 0) {
      for (Borrowed& b : borrowed_)
        if (!b.held) slot = &b;
      if (!slot) return std::unexpected(KeyInputError{KeyInputError::Kind::NoEmptyKeycodes, {}});
      spare = slot->code;
      std::this_thread::sleep_for(kRemapSettle);
    }
    KeySym both[2] = {sym, sym};  // the same symbol with and without Shift
    const int error =
        trapped(display_, [&] { XChangeKeyboardMapping(display_, spare, 2, both, 1); });
    if (error != 0)
      return std::unexpected(KeyInputError{
          KeyInputError::Kind::Mapping,
          "X error " + std::to_string(error) + " when mapping keycode " + std::to_string(spare)});
    if (slot) {
      slot->sym = sym;
    } else {
      borrowed_.push_back({spare, sym, false});
      slot = &borrowed_.back();
    }
    // Let clients take in the new mapping before a key event needs it.
    std::this_thread::sleep_for(kMapSettle);
    log::debug(kTarget, [&] {
      return "mapped keysym " + std::to_string(sym) + " on keycode " + std::to_string(spare);
    });
    return slot;
  }

  // The keycode for a letter: a key that types it unshifted in the active group; else the key at
  // the letter's place, lent the letter in its lower and upper case (the toolkits read a
  // shortcut from the key's symbol, or on non-Latin layouts from its place, and so find it
  // either way). 0 when the server gives no XKB map or names no key at that place.
  std::expected<KeyCode, KeyInputError> letter_keycode(int letter) {
    for (const LentLetter& l : lent_letters_)
      if (l.letter == letter) return l.code;
    XkbMap map{XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)};
    if (!map.desc || XkbGetNames(display_, XkbKeyNamesMask, map.desc) != Success ||
        !map.desc->names || !map.desc->names->keys)
      return KeyCode{0};
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return KeyCode{0};

    const KeySym lower = XK_a + letter;
    const unsigned unshifted = XkbBuildCoreState(0, state.group);
    KeyCode place = 0;
    for (int code = map.desc->min_key_code; code <= map.desc->max_key_code; ++code) {
      unsigned consumed = 0;
      KeySym sym = NoSymbol;
      if (XkbTranslateKeyCode(map.desc, static_cast<KeyCode>(code), unshifted, &consumed, &sym) &&
          sym == lower)
        return static_cast<KeyCode>(code);
      const char* name = map.desc->names->keys[code].name;
      if (std::string_view(name, strnlen(name, XkbKeyNameLength)) == kLetterPlaces[letter])
        place = static_cast<KeyCode>(code);
    }
    if (place == 0) return KeyCode{0};

    LentLetter lent{letter, place, read_row(map.desc, place)};
    KeyRow row;
    row.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
    row.width = 2;
    row.types[0] = XkbAlphabeticIndex;
    row.syms = {lower, static_cast<KeySym>(XK_A + letter)};
    if (auto put = write_row(place, row); !put) return std::unexpected(put.error());
    lent_letters_.push_back(std::move(lent));
    // Let clients take in the new mapping before a key event needs it.
    std::this_thread::sleep_for(kMapSettle);
    log::debug(kTarget, [&] {
      return "lent the letter " + std::string(1, static_cast<char>('a' + letter)) + " to keycode " +
             std::to_string(place);
    });
    return place;
  }

  static KeyRow read_row(XkbDescPtr desc, KeyCode code) {
    const XkbSymMapRec& entry = desc->map->key_sym_map[code];
    KeyRow row;
    row.group_info = entry.group_info;
    row.width = entry.width;
    std::memcpy(row.types.data(), entry.kt_index, row.types.size());
    const KeySym* syms = XkbKeySymsPtr(desc, code);
    row.syms.assign(syms, syms + XkbKeyNumSyms(desc, code));
    return row;
  }

  // Writes one key's entry into the server's XKB map.
  InputResult write_row(KeyCode code, const KeyRow& row) {
    XkbMap map{XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)};
    const auto failed = [&](std::string why) {
      return std::unexpected(KeyInputError{KeyInputError::Kind::Mapping,
                                           why + " when mapping keycode " + std::to_string(code)});
    };
    if (!map.desc) return failed("the XKB map could not be read");
    // Room for the new symbols first: the resize goes by the entry's present size.
    KeySym* syms = XkbResizeKeySyms(map.desc, code, static_cast<int>(row.syms.size()));
    if (!syms) return failed("no memory for the symbols");
    XkbSymMapRec& entry = map.desc->map->key_sym_map[code];
    entry.group_info = row.group_info;
    entry.width = row.width;
    std::memcpy(entry.kt_index, row.types.data(), row.types.size());
    std::copy(row.syms.begin(), row.syms.end(), syms);

    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = code;
    changes.num_key_syms = 1;
    const int error = trapped(display_, [&] { XkbChangeMap(display_, map.desc, &changes); });
    if (error != 0) return failed("X error " + std::to_string(error));
    return {};
  }

  // Empties a borrowed keycode again.
  InputResult give_back(KeyCode code) {
    KeySym nothing[1] = {NoSymbol};
    const int error =
        trapped(display_, [&] { XChangeKeyboardMapping(display_, code, 1, nothing, 1); });
    if (error != 0)
      return std::unexpected(KeyInputError{
          KeyInputError::Kind::Unmapping,
          "X error " + std::to_string(error) + " when emptying keycode " + std::to_string(code)});
    log::debug(kTarget, [&] { return "emptied keycode " + std::to_string(code); });
    return {};
  }

  InputResult send(KeyCode code, bool press) {
    if (!XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime))
      return std::unexpected(
          KeyInputError{KeyInputError::Kind::Simulation, "the X server refused the key event"});
    return {};
  }

  Display* display_;
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::vector<Borrowed> borrowed_;
  std::vector<LentLetter> lent_letters_;
};

}  // namespace

std::expected<std::unique_ptr<Backend>, KeyboardCreateError> make_platform_backend(
    const KeyboardSettings&) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    return std::unexpected(
        KeyboardCreateError{KeyboardCreateError::Kind::Connection, "DISPLAY is not set"});
  Display* display = XOpenDisplay(name);
  if (!display)
    return std::unexpected(KeyboardCreateError{KeyboardCreateError::Kind::Connection,
                                               "the X display could not be opened"});
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(KeyboardCreateError{KeyboardCreateError::Kind::Permission, {}});
  }
  log::debug(kTarget, [] { return log::highlighted("connection established on x11"); });
  return std::make_unique<X11Backend>(display);
}

}  // namespace clavonel
