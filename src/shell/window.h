#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/result.h"
#include "shell/geometry.h"

namespace tellowisp::shell {

// What a web view window is built from. The defaults are the shell's defaults for a new
// window; the configured "overlay" window and the settings window change some of them.
struct WindowOptions {
  std::string label = "main";
  // Path (with query) of the application's own page, e.g. "/" or "/?window=overlay".
  std::string url = "/";
  std::string title = "Tellowisp";
  LogicalSize inner_size{800, 600};
  std::optional<LogicalPosition> position;  // none: the window manager places it
  bool resizable = true;
  bool focus = true;         // focused when shown; off: showing never takes the focus
  bool transparent = false;  // RGBA visual and a transparent web view background
  bool visible = true;       // off: created hidden
  bool decorations = true;   // system title bar and frame
  bool always_on_top = false;
  bool skip_taskbar = false;  // no taskbar or pager entry
  bool shadow = true;
  std::optional<Rgba> background_color;  // window and web view, until the page paints
};

// One web view window, found by its label. Every operation may be called from any thread:
// off the main thread it is carried out on the main thread and the caller waits for its
// result. Operations on a destroyed window fail.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<void> set_size(LogicalSize size) = 0;          // inner size
  virtual Result<void> set_position(LogicalPosition position) = 0;  // outer, desktop coordinates
  virtual Result<LogicalSize> inner_size() = 0;
  virtual Result<LogicalPosition> outer_position() = 0;
  // The monitor the window currently occupies (most of its area); none when unknown.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  // Lets the window manager move the window with the pointer (the page's drag region).
  virtual Result<void> start_dragging() = 0;
  // Asks to close: the window-event hook sees a close request and may prevent it; if not
  // prevented the window is destroyed.
  virtual Result<void> close() = 0;
  // Destroys the window and its page at once, without a close request.
  virtual Result<void> destroy() = 0;
};

enum class WindowEventKind {
  close_requested,
  destroyed,
  focused,
  unfocused,
  moved,
  resized,
};

// A window event as the window-event hook sees it, on the main thread.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays as it is.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

}  // namespace tellowisp::shell
