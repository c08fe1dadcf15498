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

Result<AfterInstall> install_package(const std::filesystem::path& target,
                                     const std::vector<std::uint8_t>& package, std::string_view) {
  if (target.empty()) return fail("the installed program could not be found");
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(os_error(errno));
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(name.c_str());
    return fail(os_error(code));
  };
  std::size_t done = 0;
  while (done < package.size()) {
    const ssize_t n = ::write(fd, package.data() + done, package.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::fchmod(fd, 0755) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(name.c_str());
    return fail(os_error(code));
  }
  if (::rename(name.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(name.c_str());
    return fail(os_error(code));
  }
  return AfterInstall::keep_running;
}

}  // namespace tellowisp::shell::update
