#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "json/result.h"

namespace tellowisp::shell::update {

// No package larger than this is downloaded or installed.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

enum class AfterInstall {
  run_installer,  // an installer is ready: start it (start_installer) and end with exit code 0
  restart,        // the new program is in place: start it and end this one
};

// A package put in place, and what is left to do once the process may end.
struct Installed {
  AfterInstall then;
  std::filesystem::path program;  // the installer to start, or the new program
};

// A package as it downloads: a temporary file in the folder of the program it replaces, so that
// no package is held in memory and the install is one rename. The file is removed when this is
// dropped, unless it was installed. On Linux it has no name until it is installed, so that a
// process that ends mid-download leaves nothing behind.
class PackageFile {
 public:
  // A new empty file beside `target`.
  static Result<PackageFile> create(const std::filesystem::path& target);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  Result<void> append(std::string_view bytes);
  // A name that opens the file.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Result<Installed> install_package(const std::filesystem::path& target,
                                           PackageFile package, std::string_view version);
  PackageFile() = default;
  // Flushes and closes the file, named beside `target` if it had no name yet.
  Result<void> close(const std::filesystem::path& target);

  std::filesystem::path path_;
  bool named_ = false;  // path_ is the file's entry in the folder, removed with it
  // The open file: a descriptor on Linux, a HANDLE on Windows; -1 when closed (both systems'
  // value for none).
  std::intptr_t handle_ = -1;
};

// Puts a verified package in place. Linux: the package is the program itself; its file is
// made executable and renamed over `target`, so a failure at any point leaves the old program
// intact; the new one is then to be started (restart). Windows: the package is an installer; it
// is moved to the temporary folder as "Tellowisp-<version>-setup.exe", to be started with
// start_installer. Neither starts anything: that waits until the process may end. `version`
// must be the signed version's text; any character other than a letter, a digit, '.' or '-' is
// refused, so the name never leaves that folder.
Result<Installed> install_package(const std::filesystem::path& target, PackageFile package,
                                  std::string_view version);

// Starts the installer that install_package put in place; the process must then end, as the
// installer replaces the running program. Fails where the system has no installers (Linux).
Result<void> start_installer(const std::filesystem::path& installer);

}  // namespace tellowisp::shell::update
