// The X11 backend: key events through the XTest extension on the display named by $DISPLAY.
// A Key becomes a keysym, the keysym a keycode of the current keyboard mapping; a keysym that no
// key produces is typed through a spare keycode mapped for the occasion; the keyboard object
// empties its borrowed keycodes again when it is destroyed.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "clavonel/clavonel.h"
#include "clavonel/log.h"

// After the library's headers: Xlib defines macros (None, ...) that clash with Key's names.
#include <X11/XF86keysym.h>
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
    if (!borrowed_.empty()) {
      std::this_thread::sleep_for(kRemapSettle);
      for (const Borrowed& b : borrowed_) (void)give_back(b.code);
    }
    XCloseDisplay(display_);
  }

  std::string_view log_target() const override { return kTarget; }

  InputResult key(const Key& key, KeyDirection direction, std::uintptr_t) override {
    auto sym = keysym_of(key);
    if (!sym) return std::unexpected(sym.error());
    // A character must come from a key's first symbol: the key is sent without modifiers.
    const bool first_symbol_only = key.kind() == KeyKind::Unicode;

    Borrowed* borrowed = borrowed_for(*sym);
    KeyCode code = borrowed ? borrowed->code : 0;
    if (!borrowed) {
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

 private:
  struct Borrowed {
    KeyCode code;
    KeySym sym;
    bool held;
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
