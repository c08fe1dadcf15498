#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/result.h"
#include "shell/accelerator.h"

struct xcb_connection_t;

namespace tellowisp::shell::gtk {

enum class KeyState { Pressed, Released };

// A system-wide key combination through a passive key grab on the X root window. It keeps its own
// X connection, so a grab refused by the server fails the registration without disturbing the
// toolkit's connection. Events are read by dispatch(); attach() makes the GLib main loop call it,
// so the handler then runs on the main thread. Not thread-safe: use it from one thread.
class X11GlobalShortcut {
 public:
  using Handler = std::function<void(KeyState)>;

  // How held keys are told from new presses: by asking the server for detectable auto-repeat
  // (XKB; the pairing still covers servers without it), or by pairing alone.
  enum class AutoRepeat { detect, pair_releases };

  // Opens a connection to `display` (the DISPLAY variable when empty).
  static Result<std::unique_ptr<X11GlobalShortcut>> open(const std::string& display = {},
                                                         AutoRepeat repeat = AutoRepeat::detect);
  ~X11GlobalShortcut();
  X11GlobalShortcut(const X11GlobalShortcut&) = delete;
  X11GlobalShortcut& operator=(const X11GlobalShortcut&) = delete;

  // Grabs the combination for every state of the lock modifiers (Caps Lock, Num Lock) and calls
  // `handler` once per press and once per release; holding the keys down gives one press. Fails
  // with a text that names the shortcut when the text cannot be read or another client holds it.
  Result<void> register_shortcut(std::string_view accelerator_text, Handler handler);
  // Gives up every grab this object holds. A combination held down at that moment still
  // reports its release, to the handler registered by then.
  void unregister_all();
  bool is_registered() const { return !grabs_.empty(); }

  // The connection's file descriptor, readable when events wait.
  int fd() const;
  // Handles every event that has arrived, without blocking.
  void dispatch();
  // Watches fd() from the default GLib main context until this object is destroyed.
  void attach();

 private:
  struct Grab {
    unsigned keycode;
    unsigned modifiers;
  };
  X11GlobalShortcut(xcb_connection_t* conn, unsigned root);
  void load_modifier_masks();
  std::vector<unsigned> keycodes_for(unsigned keysym);
  void handle_event(void* event);

  xcb_connection_t* conn_;
  unsigned root_;
  unsigned num_lock_mask_ = 0;
  unsigned alt_mask_ = 0;
  unsigned super_mask_ = 0;
  bool detectable_repeat_ = false;
  std::vector<Grab> grabs_;
  std::vector<unsigned> keycodes_;
  unsigned modifiers_ = 0;  // X modifier mask of the registered combination
  Handler handler_;
  unsigned held_key_ = 0;       // keycode of the combination's press, until its release
  void* held_event_ = nullptr;  // an event read ahead while pairing a release
  unsigned watch_ = 0;
  unsigned idle_ = 0;
};

}  // namespace tellowisp::shell::gtk
