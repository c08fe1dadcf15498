#pragma once

#include <optional>
#include <string>

#include "json/result.h"

namespace tellowisp {

// One GNOME custom keybinding, found by its name, in GSettings
// (org.gnome.settings-daemon.plugins.media-keys custom-keybindings). Failures carry French texts
// for the page; where GNOME's schema is not installed every call fails with kNoGnomeSchema.
class GnomeKeybinding {
 public:
  explicit GnomeKeybinding(std::string name) : name_(std::move(name)) {}

  // Creates the keybinding, or updates the one that already bears the name.
  Result<void> install(const std::string& command, const std::string& binding) const;
  // Deletes it; nothing to delete is no failure.
  Result<void> remove() const;
  // Its binding text ("<Control><Alt>space"), or none when there is no such keybinding.
  Result<std::optional<std::string>> binding() const;
  // Its command, or none.
  Result<std::optional<std::string>> command() const;

 private:
  std::string name_;
};

inline constexpr std::string_view kNoGnomeSchema =
    "Les raccourcis personnalisés de GNOME sont introuvables sur ce système "
    "(schéma org.gnome.settings-daemon.plugins.media-keys absent).";

// Starts the desktop's keyboard settings in a process of their own.
Result<void> open_gnome_keyboard_settings();

// The command the keybinding runs: this program's own path, quoted, then --toggle.
std::string gnome_shortcut_command();

// The text GNOME's command line reads as one argument holding exactly `word`.
std::string shell_quote(const std::string& word);

}  // namespace tellowisp
