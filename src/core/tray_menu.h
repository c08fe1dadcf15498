#pragma once

#include <memory>
#include <string>

#include "json/result.h"
#include "shell/facilities.h"

namespace tellowisp::shell {
class App;
}

namespace tellowisp {

// The tray's two mode check items, in the state registry once the tray is built, so that later
// handlers can set their marks.
struct TrayChecks {
  std::shared_ptr<shell::MenuItem> transcribe;
  std::shared_ptr<shell::MenuItem> translate;
};

// The notification-area icon and its menu: "Transcrire", "Traduire (EN)", a separator,
// "Réglages", "Quitter"; the marks from the saved mode.
Result<void> build_tray(shell::App& app);

// A click on the menu item `id`.
void on_tray_menu_event(shell::App& app, const std::string& id);

// Saves the mode, sets both marks and announces "settings-changed" with the new settings.
void set_translate_mode(shell::App& app, bool translate);

// Sets both marks from the mode saved in settings.json.
void sync_tray_checks(shell::App& app);

// Whether the icon is built and the desktop has something that shows it now.
bool tray_icon_shown(shell::App& app);

}  // namespace tellowisp
