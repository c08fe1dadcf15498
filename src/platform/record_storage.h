#pragma once

// The file operations below the record files that differ between systems. Paths are
// std::filesystem::path (UTF-16 on Windows, so a user folder such as C:\Users\Zoé works), and
// failures carry the system's own text, "{message} (os error {code})".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/result.h"

namespace tellowisp::platform {

// The whole content of a regular file; none when it is missing, cannot be opened or read, or is
// anything else (a FIFO, a device, a folder), which the open never waits for. Other processes
// may read, replace or delete the file meanwhile.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Creates the folder with every missing ancestor; a folder that exists already is no error.
Result<void> create_folders(const std::filesystem::path& folder);

// Where a save of `path` writes: the path itself, or, where it is a symbolic link, the path at
// the end of it and of the links it leads to (a relative link read from its own folder), which
// need not exist (a dangling link). The links themselves are left as they are.
struct LinkEnd {
  std::filesystem::path path;
  bool through_link = false;
  bool special = false;  // there, and neither a regular file nor a folder (a FIFO, a device)
};
Result<LinkEnd> follow_links(const std::filesystem::path& path);

// Writes the bytes to `temp` (beside `target`, created or emptied), flushes them to the disk
// and puts `temp` in place of `target` in one step: a reader, or a crash, sees the old content
// or the new, never a part of one. On failure `temp` is removed and `target` stays as it was.
// The new file keeps the access rights of the regular file it replaces, and takes the usual
// ones of a new file in place of anything else. Where the folder refuses new files but the
// target is a regular file that may be written, the bytes go into it in place: a crash in the
// middle of that write leaves a broken file, so this is only done where nothing else can be.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes);

// This process's id, which keeps the temporary files of two processes apart.
uint64_t current_process_id();

// An exclusive lock shared by every process of the user, on a lock file; released when the
// object goes. A process holds one FileLock per lock file at most.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

 private:
  friend Result<std::optional<FileLock>> lock_file(const std::filesystem::path& lock_path,
                                                   std::chrono::milliseconds patience);
  explicit FileLock(intptr_t handle) : handle_(handle) {}
  void release();  // closes the handle, which frees the lock

  intptr_t handle_;  // a file descriptor, or a Windows HANDLE; -1 when moved from
};

// Takes the lock of this lock file (created when missing, never removed), waiting at most
// `patience` while another process holds it, in the system's queue of waiters (see
// lock_wait.h): none when it is still held then; a failure when the lock file cannot be opened
// or locked at all.
Result<std::optional<FileLock>> lock_file(const std::filesystem::path& lock_path,
                                          std::chrono::milliseconds patience);

// "{message} (os error {code})" for one of the system's error codes (errno on Linux,
// GetLastError on Windows).
std::string os_error_text(int code);

}  // namespace tellowisp::platform
