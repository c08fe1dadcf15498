#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/updater/install.h"

namespace tellowisp::shell::update {
namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

Result<PackageFile> PackageFile::create(const std::filesystem::path& target) {
  if (target.empty()) return fail("the installed program could not be found");
  std::string name =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  PackageFile file;
  file.path_ = name;
  file.handle_ = fd;
  return file;
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.path_.clear();
  other.handle_ = -1;
}

PackageFile::~PackageFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> PackageFile::append(std::string_view bytes) {
  if (handle_ < 0) return fail(os_error(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(os_error(n < 0 ? errno : EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> PackageFile::close() {
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  // On disk before the rename, so that a crash never leaves a torn program in place.
  const int code = ::fsync(fd) != 0 || ::fchmod(fd, 0755) != 0 ? errno : 0;
  if (::close(fd) != 0 && code == 0) return fail(os_error(errno));
  if (code != 0) return fail(os_error(code));
  return {};
}

Result<AfterInstall> install_package(const std::filesystem::path& target, PackageFile package,
                                     std::string_view) {
  if (auto closed = package.close(); !closed) return fail(closed.error());
  if (::rename(package.path().c_str(), target.c_str()) != 0) return fail(os_error(errno));
  package.path_.clear();  // it is the program now
  return AfterInstall::restart;
}

}  // namespace tellowisp::shell::update
