// Record storage on Windows: wide paths throughout, FlushFileBuffers, MoveFileExW and
// LockFileEx.
#include "platform/record_storage.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  // A read-only record stays as it is, as a write into it would fail. Windows' own rename
  // refuses to replace it too, but Wine's does not: asking first makes both the same.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return fail(os_error_text(ERROR_ACCESS_DENIED));
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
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

Result<std::optional<FileLock>> lock_file(const std::filesystem::path& lock_path,
                                          std::chrono::milliseconds patience) {
  HANDLE file = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_error();
  // The first byte stands for the whole file. Tried without waiting and again after short
  // pauses, since a waiting LockFileEx cannot be given a limit.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return std::optional<FileLock>(FileLock(reinterpret_cast<intptr_t>(file)));
    const DWORD code = GetLastError();
    const auto now = std::chrono::steady_clock::now();
    if (code != ERROR_LOCK_VIOLATION || now >= deadline) {
      CloseHandle(file);
      if (code == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
      return fail(os_error_text(static_cast<int>(code)));
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

void FileLock::release() {
  // Closing the handle also frees its lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace tellowisp::platform
