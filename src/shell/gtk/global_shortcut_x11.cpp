#include "shell/gtk/global_shortcut_x11.h"

#include "shell/gtk/facility_factories.h"
#include "shell/guarded.h"

#include <glib-unix.h>
#include <glib.h>
#include <xcb/xcb.h>
// xkb.h names a member "explicit"; rename it for C++.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon.h>

#include <poll.h>

#include <cstdlib>
#include <string>

namespace tellowisp::shell::gtk {
namespace {

constexpr std::uint8_t kBadAccess = 10;
// How long a release waits for the press that would make it half of an auto-repeat.
constexpr int kRepeatPairWaitMs = 30;

struct KeyboardMap {
  unsigned min_keycode = 0;
  unsigned per_keycode = 0;
  std::vector<xcb_keysym_t> keysyms;

  bool has(unsigned keycode, xcb_keysym_t sym) const {
    if (keycode < min_keycode || per_keycode == 0) return false;
    std::size_t first = (keycode - min_keycode) * per_keycode;
    for (std::size_t i = first; i < first + per_keycode && i < keysyms.size(); ++i) {
      if (keysyms[i] == sym) return true;
    }
    return false;
  }
};

KeyboardMap read_keyboard_map(xcb_connection_t* conn) {
  KeyboardMap map;
  const xcb_setup_t* setup = xcb_get_setup(conn);
  map.min_keycode = setup->min_keycode;
  auto cookie = xcb_get_keyboard_mapping(conn, setup->min_keycode,
                                         setup->max_keycode - setup->min_keycode + 1);
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(conn, cookie, nullptr);
  if (!reply) return map;
  map.per_keycode = reply->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  map.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
  std::free(reply);
  return map;
}

bool is_key_event(std::uint8_t type) { return type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE; }

}  // namespace

Result<std::unique_ptr<X11GlobalShortcut>> X11GlobalShortcut::open(const std::string& display,
                                                                   AutoRepeat repeat) {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    return fail(std::string("cannot open the X display \"") + (name ? name : "") + "\"");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  auto self = std::unique_ptr<X11GlobalShortcut>(new X11GlobalShortcut(conn, it.data->root));

  // Ask the server not to send the release half of each auto-repeat; where it cannot, releases
  // are paired with the press that follows them (see dispatch).
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(conn, &xcb_xkb_id);
  if (repeat == AutoRepeat::detect && xkb && xkb->present) {
    auto use = xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    if (use && use->supported) {
      auto flags = xcb_xkb_per_client_flags_reply(
          conn,
          xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                   XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
          nullptr);
      self->detectable_repeat_ =
          flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
      std::free(flags);
    }
    std::free(use);
  }
  return self;
}

X11GlobalShortcut::X11GlobalShortcut(xcb_connection_t* conn, unsigned root)
    : conn_(conn), root_(root) {}

X11GlobalShortcut::~X11GlobalShortcut() {
  if (watch_) g_source_remove(watch_);
  if (idle_) g_source_remove(idle_);
  std::free(held_event_);
  xcb_disconnect(conn_);
}

int X11GlobalShortcut::fd() const { return xcb_get_file_descriptor(conn_); }

void X11GlobalShortcut::load_modifier_masks() {
  KeyboardMap map = read_keyboard_map(conn_);
  num_lock_mask_ = alt_mask_ = super_mask_ = 0;
  auto reply =
      xcb_get_modifier_mapping_reply(conn_, xcb_get_modifier_mapping(conn_), nullptr);
  if (reply) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    unsigned per = reply->keycodes_per_modifier;
    for (unsigned mod = 0; mod < 8; ++mod) {
      for (unsigned j = 0; j < per; ++j) {
        unsigned kc = codes[mod * per + j];
        if (kc == 0) continue;
        unsigned bit = 1u << mod;
        if (map.has(kc, XKB_KEY_Num_Lock)) num_lock_mask_ |= bit;
        if (map.has(kc, XKB_KEY_Alt_L) || map.has(kc, XKB_KEY_Alt_R)) alt_mask_ |= bit;
        if (map.has(kc, XKB_KEY_Super_L) || map.has(kc, XKB_KEY_Super_R)) super_mask_ |= bit;
      }
    }
    std::free(reply);
  }
  // The usual places, for keymaps that do not say.
  if (!alt_mask_) alt_mask_ = XCB_MOD_MASK_1;
  if (!super_mask_) super_mask_ = XCB_MOD_MASK_4;
}

std::vector<unsigned> X11GlobalShortcut::keycodes_for(unsigned keysym) {
  KeyboardMap map = read_keyboard_map(conn_);
  std::vector<unsigned> codes;
  if (map.per_keycode == 0) return codes;
  unsigned count = map.keysyms.size() / map.per_keycode;
  for (unsigned i = 0; i < count; ++i) {
    if (map.has(map.min_keycode + i, keysym)) codes.push_back(map.min_keycode + i);
  }
  return codes;
}

Result<void> X11GlobalShortcut::register_shortcut(std::string_view text, Handler handler) {
  auto parsed = parse_accelerator(text);
  if (!parsed) return fail(parsed.error());
  unregister_all();

  std::string keysym_name(parsed->key.keysym);
  xkb_keysym_t sym = xkb_keysym_from_name(keysym_name.c_str(), XKB_KEYSYM_NO_FLAGS);
  std::vector<unsigned> codes = keycodes_for(sym);
  if (sym == XKB_KEY_NoSymbol || codes.empty()) {
    return fail("the key \"" + std::string(parsed->key.name) + "\" of shortcut \"" +
                std::string(text) + "\" is not on this keyboard");
  }
  load_modifier_masks();
  unsigned mods = 0;
  if (parsed->modifiers & kCtrl) mods |= XCB_MOD_MASK_CONTROL;
  if (parsed->modifiers & kShift) mods |= XCB_MOD_MASK_SHIFT;
  if (parsed->modifiers & kAlt) mods |= alt_mask_;
  if (parsed->modifiers & kSuper) mods |= super_mask_;

  // The server matches a passive grab on the exact modifier state, so Caps Lock or Num Lock being
  // on would hide the combination: grab it once for each of their states.
  std::vector<unsigned> locks{0, XCB_MOD_MASK_LOCK};
  if (num_lock_mask_ && !(num_lock_mask_ & mods)) {
    locks.push_back(num_lock_mask_);
    locks.push_back(num_lock_mask_ | XCB_MOD_MASK_LOCK);
  }

  std::vector<std::pair<Grab, xcb_void_cookie_t>> pending;
  for (unsigned kc : codes) {
    for (unsigned lock : locks) {
      Grab g{kc, mods | lock};
      pending.emplace_back(g, xcb_grab_key_checked(conn_, 1, root_, g.modifiers, g.keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
  }
  std::optional<std::uint8_t> error_code;
  for (auto& [g, cookie] : pending) {
    if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
      if (!error_code) error_code = err->error_code;
      std::free(err);
    } else {
      grabs_.push_back(g);
    }
  }
  if (error_code) {
    unregister_all();
    if (*error_code == kBadAccess) {
      return fail("shortcut \"" + std::string(text) +
                  "\" is already taken by another application");
    }
    return fail("the X server refused shortcut \"" + std::string(text) + "\" (X error " +
                std::to_string(*error_code) + ")");
  }
  keycodes_ = std::move(codes);
  modifiers_ = mods;
  handler_ = std::move(handler);
  // Replies may have brought events along into xcb's queue, where the fd watch cannot see them.
  if (watch_ && !idle_) {
    idle_ = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<X11GlobalShortcut*>(data);
          self->idle_ = 0;
          self->dispatch();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return {};
}

void X11GlobalShortcut::unregister_all() {
  for (const Grab& g : grabs_) xcb_ungrab_key(conn_, g.keycode, root_, g.modifiers);
  if (!grabs_.empty()) {
    // A round trip, so that the keys are free for another client once this returns (a flush
    // alone lets that client's grab reach the server first, and fail).
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }
  grabs_.clear();
  keycodes_.clear();
  handler_ = nullptr;
  // A combination still held keeps its key: its release goes to whatever handler is
  // registered by then, so a re-registration while the keys are down (a settings change
  // during a hold-mode recording) does not lose the release that ends the recording. The
  // server's active grab of that press outlives the ungrab, so the release still comes here.
}

void X11GlobalShortcut::dispatch() {
  for (;;) {
    auto* event = static_cast<xcb_generic_event_t*>(held_event_);
    held_event_ = nullptr;
    if (!event) event = xcb_poll_for_event(conn_);
    if (!event) return;
    handle_event(event);
    std::free(event);
  }
}

void X11GlobalShortcut::handle_event(void* raw) {
  auto* event = static_cast<xcb_generic_event_t*>(raw);
  std::uint8_t type = event->response_type & 0x7f;
  if (!is_key_event(type) || !handler_) {
    // No handler to tell; a release still ends the hold.
    if (type == XCB_KEY_RELEASE && held_key_ &&
        reinterpret_cast<xcb_key_press_event_t*>(event)->detail == held_key_)
      held_key_ = 0;
    return;
  }
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);

  if (type == XCB_KEY_PRESS) {
    if (held_key_ == key->detail) return;  // auto-repeat of a held combination
    bool ours = false;
    for (unsigned kc : keycodes_) ours = ours || kc == key->detail;
    unsigned ignored = XCB_MOD_MASK_LOCK | num_lock_mask_;
    if (!ours || held_key_ || (key->state & 0xff & ~ignored) != modifiers_) return;
    held_key_ = key->detail;
    Handler h = handler_;
    h(KeyState::Pressed);
    return;
  }
  if (!held_key_ || key->detail != held_key_) return;
  if (!detectable_repeat_) {
    // Without detectable auto-repeat, each repeat is a release followed at once by a press with
    // the same time stamp; the press may still be on its way, so wait a moment for it.
    xcb_generic_event_t* next = xcb_poll_for_event(conn_);
    for (int waited = 0; !next && waited < kRepeatPairWaitMs; waited += 5) {
      pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
      poll(&p, 1, 5);
      next = xcb_poll_for_event(conn_);
    }
    if (next) {
      auto* next_key = reinterpret_cast<xcb_key_press_event_t*>(next);
      if ((next->response_type & 0x7f) == XCB_KEY_PRESS && next_key->detail == key->detail &&
          next_key->time == key->time) {
        std::free(next);
        return;
      }
      held_event_ = next;
    }
  }
  held_key_ = 0;
  Handler h = handler_;
  h(KeyState::Released);
}

void X11GlobalShortcut::attach() {
  if (watch_) return;
  watch_ = g_unix_fd_add(
      fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition cond, gpointer data) -> gboolean {
        auto* self = static_cast<X11GlobalShortcut*>(data);
        self->dispatch();
        if ((cond & (G_IO_HUP | G_IO_ERR)) || xcb_connection_has_error(self->conn_)) {
          self->watch_ = 0;
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      this);
}

namespace {

// The program's global-shortcut facility: one X11GlobalShortcut, connected at the first
// registration and read from the GLib main loop, so the handler runs on the main thread.
class X11ShortcutFacility final : public GlobalShortcut {
 public:
  Result<void> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override {
    if (!grab_) {
      auto opened = X11GlobalShortcut::open();
      if (!opened) return fail(opened.error());
      grab_ = std::move(*opened);
      grab_->attach();
    }
    // Parsed first so that a refused text leaves the registered combination's record right.
    auto parsed = parse_accelerator(accelerator);
    auto r = grab_->register_shortcut(accelerator, [handler = std::move(handler)](KeyState state) {
      run_guarded("global shortcut", [&] {
        handler(state == KeyState::Pressed ? ShortcutState::pressed : ShortcutState::released);
      });
    });
    if (!r) {
      current_.reset();
      return r;
    }
    current_ = *parsed;
    return {};
  }

  Result<void> unregister(std::string_view accelerator) override {
    if (is_registered(accelerator)) return unregister_all();
    return {};
  }

  Result<void> unregister_all() override {
    if (grab_) grab_->unregister_all();
    current_.reset();
    return {};
  }

  bool is_registered(std::string_view accelerator) override {
    auto parsed = parse_accelerator(accelerator);
    return parsed && current_ && grab_ && grab_->is_registered() && *parsed == *current_;
  }

 private:
  std::unique_ptr<X11GlobalShortcut> grab_;
  std::optional<Accelerator> current_;
};

}  // namespace

std::unique_ptr<GlobalShortcut> make_global_shortcut(App&) {
  return std::make_unique<X11ShortcutFacility>();
}

}  // namespace tellowisp::shell::gtk
