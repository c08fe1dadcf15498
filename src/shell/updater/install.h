#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tellowisp::shell::update {

// No package larger than this is downloaded or installed.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

enum class AfterInstall {
  keep_running,  // the new program runs from the next start
  exit_now,      // an installer is running and replaces the program: end with exit code 0
};

// Puts a verified package in place. Linux: the package is the program itself; it replaces
// `target` through a temporary file beside it, flushed, made executable and renamed over it,
// so a failure at any point leaves the old program intact. Windows: the package is an
// installer; it is written to the temporary folder as "Tellowisp-<version>-setup.exe" and
// started. `version` must be the signed version's text; any character other than a letter, a
// digit, '.' or '-' is refused, so the name never leaves that folder.
Result<AfterInstall> install_package(const std::filesystem::path& target,
                                     const std::vector<std::uint8_t>& package,
                                     std::string_view version);

}  // namespace tellowisp::shell::update
