#pragma once

#include <string>
#include <vector>

namespace tellowisp {

// True when one of `args` is exactly "--settings".
bool has_settings_flag(std::vector<std::string> args);

}  // namespace tellowisp
