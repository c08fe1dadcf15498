#include "platform/record_storage.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/lock_wait.h"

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

// flock, repeated when a signal interrupts it: 0, or the error code.
int flock_retried(intptr_t fd, int operation) {
  while (::flock(static_cast<int>(fd), operation) != 0)
    if (errno != EINTR) return errno;
  return 0;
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

Result<LinkEnd> follow_links(const std::filesystem::path& path) {
  LinkEnd end{.path = path};
  for (int links = 0;; ++links) {
    struct stat info;
    if (::lstat(end.path.c_str(), &info) != 0) {
      if (errno == ENOENT) return end;  // the save creates it, where the last link says
      return fail(os_error_text(errno));
    }
    if (!S_ISLNK(info.st_mode)) {
      end.special = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
      return end;
    }
    if (links == 40) return fail(os_error_text(ELOOP));  // the system's own limit
    std::error_code ec;
    const std::filesystem::path next = std::filesystem::read_symlink(end.path, ec);
    if (ec) return fail(os_error_text(ec.value()));
    end.path = next.is_absolute() ? next : end.path.parent_path() / next;
    end.through_link = true;
  }
}

namespace {

// Truncates and writes the file where it is, for a folder that takes no temporary file.
Result<void> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
  return written;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  // A record we may not write stays as it is, as a write into it would fail; the rename alone
  // would replace it.
  if (::access(target.c_str(), W_OK) != 0 && errno == EACCES) return fail(os_error_text(EACCES));
  struct stat old;
  const bool regular = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int code = errno;
    if ((code == EACCES || code == EPERM) && regular) return write_in_place(target, bytes);
    return fail(os_error_text(code));
  }
  auto give_up = [&](std::string text, bool still_open) -> Result<void> {
    if (still_open) ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(text));
  };
  // The record keeps the access rights it had; a device or a FIFO gives none of its own.
  if (regular) ::fchmod(fd, old.st_mode & 07777);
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
// descriptors of the file is closed, which a plain read of the file elsewhere would do. A
// waiting flock has no limit of its own: lock_wait gives it one.
Result<std::optional<FileLock>> lock_file(const std::filesystem::path& lock_path,
                                          std::chrono::milliseconds patience) {
  static constexpr lock_wait::System system{
      .open =
          [](const std::filesystem::path& path, intptr_t& handle) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            handle = fd;
            return fd < 0 ? errno : 0;
          },
      .try_take = [](intptr_t handle) { return flock_retried(handle, LOCK_EX | LOCK_NB); },
      .take = [](intptr_t handle) { return flock_retried(handle, LOCK_EX); },
      .close = [](intptr_t handle) { ::close(static_cast<int>(handle)); },
      .busy_code = EWOULDBLOCK,
      .no_thread_code = EAGAIN,
      .process_id = current_process_id,
  };
  const lock_wait::Outcome taken = lock_wait::take_lock(lock_path, patience, system);
  if (taken.handle) return std::optional<FileLock>(FileLock(*taken.handle));
  if (taken.error != 0) return fail(os_error_text(taken.error));
  return std::optional<FileLock>();
}

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the flock
  handle_ = -1;
}

}  // namespace tellowisp::platform
