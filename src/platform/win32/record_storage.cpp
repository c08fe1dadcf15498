// Record storage on Windows: wide paths throughout, FlushFileBuffers, MoveFileExW and
// LockFileEx.
#include "platform/record_storage.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/lock_wait.h"

namespace tellowisp::platform {
namespace {

// The system's message for a code, as UTF-8 without its closing line break; empty when the
// system has none.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer ? buffer : L"", buffer ? length : 0);
  LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
    wide.pop_back();
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

std::unexpected<std::string> last_error() {
  return fail(os_error_text(GetLastError()));
}

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<void> write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return {};
}

// An exclusive lock of the file's first byte: 0, or the error code.
int lock_first_byte(intptr_t handle, DWORD flags) {
  OVERLAPPED at{};
  return LockFileEx(reinterpret_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at)
             ? 0
             : static_cast<int>(GetLastError());
}

}  // namespace

std::string os_error_text(int code) {
  std::string message = system_message(static_cast<DWORD>(code));
  if (message.empty()) message = "Unknown error";
  return message + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  // Shared for deletion too, so that a reader never stands in the way of a save's replace.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  // Only a file on disk is read: a pipe or a device could keep the read waiting.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return std::nullopt;
  }
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      CloseHandle(file);
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  CloseHandle(file);
  return content;
}

Result<void> create_folders(const std::filesystem::path& folder) {
  if (is_folder(folder)) return {};
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder && parent != folder.root_path())
    if (auto made = create_folders(parent); !made) return made;
  if (CreateDirectoryW(folder.c_str(), nullptr)) return {};
  const DWORD code = GetLastError();
  // Made meanwhile by someone else.
  if (code == ERROR_ALREADY_EXISTS && is_folder(folder)) return {};
  return fail(os_error_text(static_cast<int>(code)));
}

Result<LinkEnd> follow_links(const std::filesystem::path& path) {
  // Opening the file follows every link on the way (a symbolic link, and under Wine the
  // system's own links), and the system then names the file it reached. A link that leads
  // nowhere cannot be opened: without reading its reparse data its target has no name, so it
  // is replaced like a missing record. Other failures are told by the save's own steps.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LinkEnd{.path = path};
  LinkEnd end{.path = path};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool folder =
      GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  end.special = GetFileType(file) != FILE_TYPE_DISK && !folder;
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      final_path.clear();
      break;
    }
    const bool fits = length < final_path.size();
    final_path.resize(fits ? length : length + 1);
    if (fits) break;
  }
  CloseHandle(file);
  // "\\?\C:\..." as "C:\...", the form the data folder comes in.
  if (final_path.size() > 6 && final_path.starts_with(L"\\\\?\\") && final_path[5] == L':')
    final_path.erase(0, 4);
  if (final_path.empty()) {
    end.through_link = end.special;  // a device reached by its own name has none
    return end;
  }
  end.through_link =
      CompareStringOrdinal(final_path.c_str(), -1, path.c_str(), -1, TRUE) != CSTR_EQUAL;
  if (end.through_link) end.path = final_path;
  return end;
}

namespace {

// Empties and writes the file where it is, for a folder that takes no temporary file.
Result<void> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
  HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  auto written = write_all(file, bytes);
  if (written && !FlushFileBuffers(file)) written = last_error();
  if (!CloseHandle(file) && written) written = last_error();
  return written;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  // A read-only record stays as it is, as a write into it would fail. Windows' own rename
  // refuses to replace it too, but Wine's does not: asking first makes both the same.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return fail(os_error_text(ERROR_ACCESS_DENIED));
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return write_in_place(target, bytes);
    return fail(os_error_text(static_cast<int>(code)));
  }
  auto give_up = [&](std::string text, bool still_open) -> Result<void> {
    if (still_open) CloseHandle(file);
    DeleteFileW(temp.c_str());
    return fail(std::move(text));
  };
  if (auto written = write_all(file, bytes); !written) return give_up(written.error(), true);
  if (!FlushFileBuffers(file)) return give_up(last_error().error(), true);
  if (!CloseHandle(file)) return give_up(last_error().error(), false);
  // MoveFileExW rather than ReplaceFileW: with MOVEFILE_REPLACE_EXISTING it is one rename of
  // the file system (atomic within a volume, and the temporary file lies beside the record),
  // and MOVEFILE_WRITE_THROUGH returns only once the move is on the disk. ReplaceFileW takes
  // several steps (it carries over the old file's attributes and streams) that can fail
  // half-way, and it refuses a record that does not exist yet.
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return give_up(last_error().error(), false);
  return {};
}

uint64_t current_process_id() {
  return GetCurrentProcessId();
}

// A waiting LockFileEx has no limit of its own: lock_wait gives it one. On a handle opened
// for overlapped I/O the wait could be ended with CancelIoEx, but Wine never completes such a
// wait ("Async I/O lock wait not implemented"), so the waiting call runs on a synchronous
// handle; the first byte stands for the whole file.
Result<std::optional<FileLock>> lock_file(const std::filesystem::path& lock_path,
                                          std::chrono::milliseconds patience) {
  static constexpr lock_wait::System system{
      .open = [](const std::filesystem::path& path, intptr_t& handle) -> int {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        handle = reinterpret_cast<intptr_t>(file);
        return file == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0;
      },
      .try_take =
          [](intptr_t handle) { return lock_first_byte(handle, LOCKFILE_FAIL_IMMEDIATELY); },
      .take = [](intptr_t handle) { return lock_first_byte(handle, 0); },
      .close = [](intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); },
      .busy_code = ERROR_LOCK_VIOLATION,
      .no_thread_code = ERROR_NOT_ENOUGH_MEMORY,
      .process_id = current_process_id,
  };
  const lock_wait::Outcome taken = lock_wait::take_lock(lock_path, patience, system);
  if (taken.handle) return std::optional<FileLock>(FileLock(*taken.handle));
  if (taken.error != 0) return fail(os_error_text(taken.error));
  return std::optional<FileLock>();
}

void FileLock::release() {
  // Closing the handle also frees its lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace tellowisp::platform
