#pragma once

#include <filesystem>
#include <string>

#include "json/result.h"
#include "shell/facilities.h"

namespace tellowisp::shell::gtk {

// Start at log-on through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop
// (~/.config/autostart when the variable is unset), that starts the program with no switch.
class XdgAutostart final : public Autostart {
 public:
  // `program` is the executable the entry starts; empty means this process's own executable.
  explicit XdgAutostart(std::string name = "tellowisp", std::filesystem::path program = {});

  Result<bool> is_enabled() override;
  Result<void> enable() override;
  Result<void> disable() override;

  // Where the entry lives now (the environment is read at each call).
  Result<std::filesystem::path> entry_path() const;
  // The whole text of the entry that enable() writes.
  std::string entry_text() const;

 private:
  std::string name_;
  std::filesystem::path program_;
};

// The program's Exec value, quoted and escaped as desktop entries require, so that a path with
// spaces or shell characters still names exactly this file.
std::string desktop_exec_quote(const std::string& path);

}  // namespace tellowisp::shell::gtk
