/*
 * Opens an X display, creates a small window, maps it, gives it the input focus, then hands the
 * connection to a thread that records each key press and release with its translations. The
 * constructor's order matters: focus only after MapNotify, a first lookup before the thread
 * starts, and `window_` set last so `ready()` means fully set up. The destructor stops and joins
 * the thread before closing the display it reads. `read_mapping` and `xkb_description` each use a
 * connection of their own.
 */
#include "x11_event_window.h"

#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace clavonel::testing {

X11EventWindow::X11EventWindow() {
  display_ = XOpenDisplay(nullptr);
  // With no display, `window_` stays 0, so `ready()` is false and no thread is started.
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  const Window w = XCreateSimpleWindow(display_, RootWindow(display_, screen), 10, 10, 200, 80, 0,
                                       BlackPixel(display_, screen), WhitePixel(display_, screen));
  // StructureNotifyMask is what delivers the MapNotify awaited below.
  XSelectInput(display_, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  XMapWindow(display_, w);
  // No window manager on the test server: wait until mapped, then take the focus ourselves.
  for (XEvent e;;) {
    // Any other event that comes before MapNotify is dropped.
    XNextEvent(display_, &e);
    if (e.type == MapNotify) break;
  }
  // Xlib takes in the XKB map, and from then on follows its changes, at the first translation:
  // made here, so that no change made during a stroke goes unseen.
  XKeyEvent probe{};
  probe.type = KeyPress;
  probe.display = display_;
  probe.keycode = 38;
  char text[8];
  XLookupString(&probe, text, sizeof text, nullptr, nullptr);
  // Focusing a window that is not yet viewable is an X error, hence the wait for MapNotify above.
  XSetInputFocus(display_, w, RevertToParent, CurrentTime);
  // Flushes the map and focus requests before the thread takes over the connection.
  XSync(display_, False);
  window_ = w;
  thread_ = std::thread([this] { pump(); });
}

X11EventWindow::~X11EventWindow() {
  // `pump` sees the flag at most one 10 ms poll later, so `join` returns promptly.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(display_);
}

void X11EventWindow::pump() {
  // The 10 ms timeout bounds how long a stop request goes unseen.
  pollfd fd{ConnectionNumber(display_), POLLIN, 0};
  while (!stop_) {
    while (XPending(display_)) {
      XEvent e;
      XNextEvent(display_, &e);
      if (e.type == MappingNotify) {
        // Updates Xlib's cached mapping, so later lookups on this thread use the new one.
        XRefreshKeyboardMapping(&e.xmapping);
      } else if (e.type == KeyPress || e.type == KeyRelease) {
        // Index 0 reads the key's first keysym and ignores the state, unlike XLookupString below.
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        char text[16] = {};
        KeySym typed = NoSymbol;
        const int length = XLookupString(&e.xkey, text, sizeof text, &typed, nullptr);
        std::lock_guard lock(mutex_);
        received_.push_back({e.type == KeyPress, e.xkey.keycode, sym, typed, e.xkey.state,
                             std::string(text, static_cast<std::size_t>(std::max(length, 0)))});
      }
    }
    poll(&fd, 1, 10);
  }
}

std::vector<ReceivedKey> X11EventWindow::wait_for(std::size_t count) {
  // Returns whatever has arrived at the deadline, so the caller must check the count it got.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (received_.size() >= count || std::chrono::steady_clock::now() > deadline)
        return received_;
    }
    // Sleeps outside the lock so `pump` can keep appending.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<unsigned long> KeyboardMapping::row(int keycode) const {
  // With min_keycode 8 and per_keycode 7, keycode 10 starts at entry 14 and yields entries 14 to
  // 20.
  const auto first = syms.begin() + (keycode - min_keycode) * per_keycode;
  return {first, first + per_keycode};
}

KeyboardMapping read_mapping() {
  KeyboardMapping m;
  Display* d = XOpenDisplay(nullptr);
  // Without a display the mapping stays empty, with both counts at zero.
  if (!d) return m;
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &m.per_keycode);
  m.min_keycode = min;
  m.syms.assign(syms, syms + (max - min + 1) * m.per_keycode);
  // The array belongs to Xlib, so it is copied before being freed.
  XFree(syms);
  XCloseDisplay(d);
  return m;
}

std::string xkb_description() {
  std::string text;
  FILE* out = popen("xkbcomp -xkb \"$DISPLAY\" - 2>/dev/null", "r");
  if (!out) return text;
  char buffer[4096];
  // Reads 4096-byte chunks until fread returns 0. The result is empty if popen failed or xkbcomp
  // printed nothing.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  return text;
}

}  // namespace clavonel::testing
