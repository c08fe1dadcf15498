// On Linux the desktop shortcut is a GNOME custom keybinding that runs this program with
// --toggle, for desktops (Wayland sessions among them) where the X key grab cannot work.
#include "core/gnome_shortcut.h"

#include <filesystem>
#include <system_error>

#include "core/linux/gnome_keybinding.h"
#include "shell/accelerator.h"

namespace tellowisp {
namespace {

constexpr const char* kKeybindingName = "Tellowisp";

std::string own_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tellowisp") : exe.string();
}

}  // namespace

std::string gnome_shortcut_command() {
  // Quoted, so that a path holding spaces or shell characters still starts exactly this file.
  return shell_quote(own_executable()) + " --toggle";
}

Result<void> install_gnome_shortcut(shell::App&, std::string_view accelerator) {
  Result<shell::Accelerator> parsed = shell::parse_accelerator(accelerator);
  if (!parsed) return fail("Raccourci illisible : " + parsed.error());
  return GnomeKeybinding(kKeybindingName).install(gnome_shortcut_command(), parsed->keybinding());
}

Result<void> remove_gnome_shortcut(shell::App&) { return GnomeKeybinding(kKeybindingName).remove(); }

Result<std::optional<std::string>> gnome_shortcut_status(shell::App&) {
  Result<std::optional<std::string>> binding = GnomeKeybinding(kKeybindingName).binding();
  if (!binding || !*binding) return binding;
  // Shown in the page as the program writes shortcuts; a binding made by hand in an other
  // spelling is shown as it is.
  if (std::optional<shell::Accelerator> acc = shell::parse_keybinding(**binding)) {
    return std::optional<std::string>{acc->text()};
  }
  return binding;
}

Result<void> open_keyboard_settings(shell::App&) { return open_gnome_keyboard_settings(); }

}  // namespace tellowisp
