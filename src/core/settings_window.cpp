/*
 * Opens the settings window and handles its closing. open_settings_window reuses the window
 * labelled "settings" when one exists and otherwise builds it from settings_window_options.
 * handle_window_event acts only on close requests for that label: it destroys the window, and
 * quits when no tray icon is shown.
 */
#include "core/settings_window.h"

#include <cstdio>

#include "core/app_hooks.h"
#include "core/tray_menu.h"
#include "shell/app.h"

namespace tellowisp {

shell::WindowOptions settings_window_options() {
  shell::WindowOptions options;
  options.label = "settings";
  options.url = "/";
  options.title = "Tellowisp";
  options.inner_size = {620, 720};
  options.resizable = false;
  options.decorations = false;
  options.background_color = shell::Rgba{10, 13, 22, 255};
  return options;
}

void open_settings_window(shell::App& app) {
  // An existing window is unminimized, shown and focused rather than built again; failures of
  // these calls are ignored.
  if (std::shared_ptr<shell::Window> window = app.get_window("settings")) {
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
    return;
  }
  Result<std::shared_ptr<shell::Window>> built = app.build_window(settings_window_options());
  // A failed build leaves no window, and the log line is the only trace.
  if (!built) {
    std::fprintf(stderr, "[settings] window failed: %s\n", built.error().c_str());
    std::fflush(stderr);
    return;
  }
  (void)(*built)->set_focus();
}

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested || window.label() != "settings") {
    return;
  }
  event.prevent_close();
  (void)window.destroy();
  // Without an icon to come back through, the window was the one way in and out: closing it
  // quits, as "Quitter" does.
  if (!tray_icon_shown(app)) app.exit(0);
}

}  // namespace tellowisp
