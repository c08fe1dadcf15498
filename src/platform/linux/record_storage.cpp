#include "platform/record_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace tellowisp::platform {
namespace {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string os_error_text(int code) {
  return std::error_code(code, std::generic_category()).message() + " (os error " +
         std::to_string(code) + ")";
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO or a device put in the file's place cannot hold the open (a
  // FIFO waits there for a writer); only a regular file is read, and reads block as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  // A record we may not write stays as it is, as a write into it would fail; the rename alone
  // would replace it.
  if (::access(target.c_str(), W_OK) != 0 && errno == EACCES) return fail(os_error_text(EACCES));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  auto give_up = [&](std::string text, bool still_open) -> Result<void> {
    if (still_open) ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  // The record keeps the access rights it had.
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  if (auto written = write_all(fd, bytes); !written) return give_up(written.error(), true);
  if (::fsync(fd) != 0) return give_up(os_error_text(errno), true);
  if (::close(fd) != 0) return give_up(os_error_text(errno), false);
  // rename() replaces the target in one step.
  if (::rename(temp.c_str(), target.c_str()) != 0) return give_up(os_error_text(errno), false);
  // Makes the rename itself durable; a failure here changes nothing for readers.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

uint64_t current_process_id() {
  return static_cast<uint64_t>(::getpid());
}

// flock rather than fcntl: an fcntl lock belongs to the process and goes as soon as any of its
// descriptors of the file is closed, which a plain read of the file elsewhere would do. Tried
// without waiting and again after short pauses, since a waiting flock cannot be given a limit.
Result<std::optional<FileLock>> lock_file(const std::filesystem::path& lock_path,
                                          std::chrono::milliseconds patience) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(2);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    const auto now = std::chrono::steady_clock::now();
    if (code != EWOULDBLOCK || now >= deadline) {
      ::close(fd);
      if (code == EWOULDBLOCK) return std::optional<FileLock>();
      return fail(os_error_text(code));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  return std::optional<FileLock>(FileLock(fd));
}

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the flock
  handle_ = -1;
}

}  // namespace tellowisp::platform
