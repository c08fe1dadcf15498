#pragma once

#include "shell/window.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// The settings window as it is built: label "settings", the page "/", 620 × 720, fixed size, no
// system frame (the page draws its own title bar), dark until the page paints.
shell::WindowOptions settings_window_options();

// Brings the settings window to the front, or builds it when there is none. A failure to build it
// is written to standard error ("[settings] window failed: ...").
void open_settings_window(shell::App& app);

// A close request on the settings window destroys it, so that the next opening loads the page
// afresh; while the tray icon has no host to show it, it also ends the program (exit code 0).
// Every other event is left to the shell.
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace tellowisp
