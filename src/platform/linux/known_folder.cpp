/*
 * Finds the roaming config folder from the environment, treating an empty XDG_CONFIG_HOME or HOME
 * as unset.
 */
#include "platform/known_folder.h"

#include <cstdlib>

namespace tellowisp::platform {

std::optional<std::filesystem::path> roaming_app_data() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace tellowisp::platform
