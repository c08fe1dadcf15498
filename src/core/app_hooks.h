#pragma once

#include <string>
#include <vector>

#include "json/result.h"

namespace tellowisp::shell {
class App;
class Window;
class WindowEvent;
}  // namespace tellowisp::shell

namespace tellowisp {

// The program's own code that run installs on the builder, besides invoke_dispatch.

// The setup routine: once, on the main thread, when the loop is ready and the configured
// windows exist. A failure stops the program.
Result<void> setup_app(shell::App& app);

// The window-event handler: every event of every window, on the main thread.
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

// The single-instance callback: a second launch's arguments (its program path first) and its
// working folder, on the main thread.
void handle_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace tellowisp
