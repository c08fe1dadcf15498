// Stand-ins for the start-up hooks until their real bodies are part of the core: delete this
// file in the change that defines setup_app, handle_window_event and handle_second_instance.
#include "core/app_hooks.h"

namespace tellowisp {

Result<void> setup_app(shell::App&) { return {}; }

void handle_window_event(shell::Window&, shell::WindowEvent&) {}

void handle_second_instance(shell::App&, std::vector<std::string>, std::string) {}

}  // namespace tellowisp
