#pragma once

#include <chrono>

#include "shell/event.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// How long after setup the "--toggle" of a first start toggles.
inline constexpr std::chrono::milliseconds startup_toggle_delay{400};

// The listener of "settings-changed": settings.json read anew (the payload is not looked at), the
// shortcut registered again (silently left without one on failure), the tray's marks refreshed.
void reapply_shortcut(shell::App& app, const shell::Event& event);

}  // namespace tellowisp
