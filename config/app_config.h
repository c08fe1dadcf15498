#pragma once

#include <string>
#include <string_view>

#include "shell/context.h"
#include "shell/grant.h"

// The application's configuration as constant data (generated at build time from config/
// and the build settings of cmake/BuildSettings.cmake).
namespace tellowisp::app_config {

inline constexpr std::string_view kScheme = "tellowisp";

// The content security policy of every page, directives in their fixed order.
std::string content_security_policy(std::string_view scheme, std::string_view speech_origin,
                                    std::string_view maker_origin);
// The policy the program is built with.
const std::string& built_policy();

// The grant: every command of config/grant.txt for the windows "overlay" and "settings",
// from the application's own pages; the opener's URL scope; stream_audio for "overlay" only.
const shell::Grant& grant();

// The configuration part of the context (package identity, the "overlay" window, policy,
// updater settings, package information, default window icon).
shell::Config config();

}  // namespace tellowisp::app_config
