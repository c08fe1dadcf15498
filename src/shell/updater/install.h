#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "json/result.h"

namespace tellowisp::shell::update {

// No package larger than this is downloaded or installed.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

enum class AfterInstall {
  exit_now,  // an installer is running and replaces the program: end with exit code 0
  restart,   // the new program is in place: start it and end this one
};

// A package as it downloads: a temporary file in the folder of the program it replaces, so that
// no package is held in memory and the install is one rename. The file is removed when this is
// dropped, unless it was installed.
class PackageFile {
 public:
  // A new empty file beside `target`.
  static Result<PackageFile> create(const std::filesystem::path& target);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  Result<void> append(std::string_view bytes);
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<AfterInstall> install_package(const std::filesystem::path& target,
                                              PackageFile package, std::string_view version);
  PackageFile() = default;
  // Flushes and closes the file, which stays where it is.
  Result<void> close();

  std::filesystem::path path_;
  // The open file: a descriptor on Linux, a HANDLE on Windows; -1 when closed (both systems'
  // value for none).
  std::intptr_t handle_ = -1;
};

// Puts a verified package in place. Linux: the package is the program itself; its file is
// made executable and renamed over `target`, so a failure at any point leaves the old program
// intact; the new one is then started (restart). Windows: the package is an installer; it is
// moved to the temporary folder as "Tellowisp-<version>-setup.exe" and started. `version` must
// be the signed version's text; any character other than a letter, a digit, '.' or '-' is
// refused, so the name never leaves that folder.
Result<AfterInstall> install_package(const std::filesystem::path& target, PackageFile package,
                                     std::string_view version);

}  // namespace tellowisp::shell::update
