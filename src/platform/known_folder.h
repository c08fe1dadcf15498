#pragma once

#include <filesystem>
#include <optional>

namespace tellowisp::platform {

// The per-user folder that holds application data that roams with the user: on Windows the
// roaming application-data known folder, on Linux $XDG_CONFIG_HOME (or ~/.config). Asked
// afresh on every call; none when the system cannot give it.
std::optional<std::filesystem::path> roaming_app_data();

}  // namespace tellowisp::platform
