/*
 * Reads an environment variable through std::getenv and copies its bytes; gives none when it is
 * unset.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace tellowisp::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace tellowisp::platform
