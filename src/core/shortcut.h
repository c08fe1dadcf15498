#pragma once

#include <string_view>

#include "json/result.h"
#include "records/settings.h"
#include "shell/facilities.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// Replaces every global shortcut of the program by `accelerator`, handled in `mode`. A failure
// (a text the facility cannot read, a combination another application holds) leaves none, and
// its text comes back unchanged.
Result<void> register_shortcut(shell::App& app, std::string_view accelerator, ShortcutMode mode);

// One press or release of the registered combination, with the mode fixed at registration:
// toggle mode toggles on each press; hold mode starts on the press and stops on the release.
void handle_shortcut(shell::App& app, ShortcutMode mode, shell::ShortcutState state);

}  // namespace tellowisp
