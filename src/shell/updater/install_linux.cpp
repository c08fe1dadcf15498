/*
 * Writes a downloaded package beside the installed program on Linux and swaps it in with a rename.
 * PackageFile::create opens an unnamed O_TMPFILE file in the target's folder. Where the file
 * system refuses that, it makes a named mkostemp file instead. append fills the file, and close
 * flushes it, makes it executable and gives an unnamed file a name. install_package then renames
 * that name over the target. Until the rename, the destructor closes the descriptor and unlinks
 * any named file, so a failed update leaves nothing behind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "shell/updater/install.h"

namespace tellowisp::shell::update {
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The temporary name of a download in the folder of `target`.
std::string temporary_name(const std::filesystem::path& target) {
  // For a target /opt/app/prog this gives /opt/app/.prog.update-, a hidden name in the same
  // folder, so the later rename stays within one file system.
  return (target.parent_path() / ("." + target.filename().string() + ".update-")).string();
}

// Gives the unnamed file `fd` a name in the folder of `target`, for the rename.
Result<std::string> link_beside(const std::filesystem::path& target, int fd) {
  // This is the /proc link of the descriptor, and linkat with AT_SYMLINK_FOLLOW links the file it
  // points at rather than the link itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::random_device random;
  // A random suffix can collide with a leftover file, so EEXIST leads to another try, up to
  // sixteen. Any other error ends the loop at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = temporary_name(target) + std::to_string(random());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

}  // namespace

Result<PackageFile> PackageFile::create(const std::filesystem::path& target) {
  if (target.empty()) return fail("the installed program could not be found");
  PackageFile file;
  const std::string folder = target.parent_path().string();
  // An empty parent, as for a bare file name, means the current folder.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0700);
  if (fd >= 0) {
    // The file is unnamed: path_ is its /proc link, and named_ stays false, so the destructor
    // unlinks nothing.
    file.path_ = "/proc/self/fd/" + std::to_string(fd);
  } else {
    // A file system without unnamed files: a named one, removed on every failure.
    std::string name = temporary_name(target) + "XXXXXX";
    // mkostemp replaces the trailing XXXXXX in place, so name then holds the file's real path.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    file.path_ = name;
    file.named_ = true;
  }
  file.handle_ = fd;
  return file;
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), named_(other.named_), handle_(other.handle_) {
  // The moved-from object keeps no handle or name, so its destructor neither closes nor unlinks
  // what the new owner holds.
  other.named_ = false;
  other.handle_ = -1;
}

PackageFile::~PackageFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (named_) ::unlink(path_.c_str());
}

Result<void> PackageFile::append(std::string_view bytes) {
  if (handle_ < 0) return fail(os_error(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    // A write interrupted before any byte is retried, and a short write loops on the remaining
    // bytes.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write would loop forever, so it counts as EIO.
    if (n <= 0) return fail(os_error(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PackageFile::close(const std::filesystem::path& target) {
  const int fd = static_cast<int>(handle_);
  // On disk before the rename, so that a crash never leaves a torn program in place.
  if (::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0) return fail(os_error(errno));
  // An unnamed file gets its name only now that it is complete, so an interrupted download never
  // appears under a name.
  if (!named_) {
    auto name = link_beside(target, fd);
    if (!name) return fail(name.error());
    path_ = std::move(*name);
    named_ = true;
  }
  // The handle is cleared before close so the destructor never closes the descriptor a second
  // time, even when close fails.
  handle_ = -1;
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

Result<Installed> install_package(const std::filesystem::path& target, PackageFile package,
                                  std::string_view) {
  if (auto closed = package.close(target); !closed) return fail(closed.error());
  // Within one file system, rename replaces the target in a single step, so the old program or the
  // new one is always there.
  if (::rename(package.path().c_str(), target.c_str()) != 0) return fail(os_error(errno));
  package.named_ = false;  // it is the program now
  // The new program is already in place, so the caller only has to restart.
  return Installed{AfterInstall::restart, target};
}

Result<void> start_installer(const std::filesystem::path&) {
  // On Linux the package replaces the program directly, so there is no installer to start.
  return fail("no installer runs on this system: the package is the program");
}

}  // namespace tellowisp::shell::update
