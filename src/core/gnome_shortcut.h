#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// Bodies of the four desktop-shortcut commands. On Windows they give fixed answers (nothing
// is installed there); on Linux they manage a GNOME custom keybinding that runs the program
// with --toggle. One definition per platform: linux/gnome_shortcut.cpp, win32/gnome_shortcut.cpp.

// install_gnome_shortcut: binds `accelerator` ("Ctrl+Alt+Space").
Result<void> install_gnome_shortcut(shell::App& app, std::string_view accelerator);
// remove_gnome_shortcut.
Result<void> remove_gnome_shortcut(shell::App& app);
// gnome_shortcut_status: the accelerator text of the installed binding, or none.
Result<std::optional<std::string>> gnome_shortcut_status(shell::App& app);
// open_keyboard_settings: the desktop's keyboard settings.
Result<void> open_keyboard_settings(shell::App& app);

// The failure "Le raccourci système GNOME n'est disponible que sous Linux." whatever the
// accelerator: the body of install_gnome_shortcut where there is no GNOME.
Result<void> gnome_shortcut_unavailable(std::string_view accelerator);

}  // namespace tellowisp
