#pragma once

// A small X window, focused, that records the key events it receives on a thread of its own, so
// that it translates each event while the keyboard mapping is the one it was sent with.

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clavonel::testing {

struct ReceivedKey {
  bool press;
  unsigned keycode;
  unsigned long keysym;  // the key's first symbol, as the window saw it
  unsigned long typed;   // the symbol the event gives in the active group (XLookupString)
  unsigned state;        // the modifier mask
  std::string text;      // what the event types, as XLookupString gives it (Latin-1)
};

class X11EventWindow {
 public:
  X11EventWindow();
  ~X11EventWindow();
  X11EventWindow(const X11EventWindow&) = delete;
  X11EventWindow& operator=(const X11EventWindow&) = delete;

  bool ready() const { return window_ != 0; }
  // Waits (at most about two seconds) until `count` key events have arrived; returns them all.
  std::vector<ReceivedKey> wait_for(std::size_t count);

 private:
  void pump();

  Display* display_ = nullptr;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<ReceivedKey> received_;
  std::thread thread_;
};

// The core keyboard mapping, one row of keysyms per keycode.
struct KeyboardMapping {
  int min_keycode = 0;
  int per_keycode = 0;
  std::vector<unsigned long> syms;
  std::vector<unsigned long> row(int keycode) const;
  friend bool operator==(const KeyboardMapping&, const KeyboardMapping&) = default;
};
KeyboardMapping read_mapping();

// The whole XKB keyboard description (keycodes, types, compatibility map, symbols), as xkbcomp
// prints it.
std::string xkb_description();

}  // namespace clavonel::testing
