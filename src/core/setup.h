#pragma once

#include "shell/event.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// The body of the thread started for "--toggle" at a first start: 400 ms, then one toggle.
void startup_toggle_thread(shell::App& app);

// The listener of "settings-changed": settings.json read anew (the payload is not looked at), the
// shortcut registered again (silently left without one on failure), the tray's marks refreshed.
void reapply_shortcut(shell::App& app, const shell::Event& event);

}  // namespace tellowisp
