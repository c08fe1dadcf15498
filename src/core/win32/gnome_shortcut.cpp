// Windows has no GNOME keybindings: fixed answers.
#include "core/gnome_shortcut.h"

namespace tellowisp {

// Fails through gnome_shortcut_unavailable with the accelerator that was asked for; nothing gets
// installed.
Result<void> install_gnome_shortcut(shell::App&, std::string_view accelerator) {
  return gnome_shortcut_unavailable(accelerator);
}

Result<void> remove_gnome_shortcut(shell::App&) {
  return gnome_shortcut_unavailable({});
}

// Success with no value: no shortcut is reported as set.
Result<std::optional<std::string>> gnome_shortcut_status(shell::App&) {
  return std::nullopt;
}

// Succeeds at once without opening anything.
Result<void> open_keyboard_settings(shell::App&) {
  return {};
}

}  // namespace tellowisp
