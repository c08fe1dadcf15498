#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tellowisp::platform {

// An environment variable's value; none when it is not set. On Windows the value is read as the
// system holds it, in UTF-16, and given as UTF-8 (none when it is not valid UTF-16); elsewhere
// the bytes are given as they are.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace tellowisp::platform
