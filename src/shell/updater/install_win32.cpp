/*
 * Writes a downloaded package to a uniquely named file beside the installed program on Windows. It
 * then hands that file over as an installer in the temporary folder. PackageFile::create makes the
 * file, append writes it, and close flushes and closes it. install_package moves the file to a
 * name built from the given version text, and start_installer later launches it. Until the move,
 * the destructor deletes the named file, so a failed update leaves no file behind.
 */
#include <windows.h>

#include <string>

#include "shell/updater/install.h"

namespace tellowisp::shell::update {
namespace {

std::string windows_error(DWORD code) {
  return "Windows error code " + std::to_string(code);
}

// handle_ holds a HANDLE as an integer, with -1 for none, which has the same bits as
// INVALID_HANDLE_VALUE.
HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// A version's text as the semantic-version grammar writes it: nothing that could name another
// folder or a stream.
bool file_name_safe(std::string_view version) {
  // Empty text is refused. With no slash, backslash or colon allowed, the version cannot lead the
  // installer's name out of the temporary folder.
  return !version.empty() && version.find_first_not_of(
                                 "0123456789abcdefghijklmnopqrstuvwxyz"
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ.-") == std::string_view::npos;
}

}  // namespace

Result<PackageFile> PackageFile::create(const std::filesystem::path& target) {
  // An empty target falls back to the current folder and a fixed name prefix.
  const std::filesystem::path folder =
      target.empty() ? std::filesystem::path(L".") : target.parent_path();
  const std::wstring prefix =
      L"." + (target.empty() ? std::wstring(L"tellowisp") : target.filename().wstring()) +
      L".update-";
  // The name is built from the process id, the tick count and the attempt number. CREATE_NEW fails
  // with ERROR_FILE_EXISTS on a clash, which moves on to the next attempt, up to 100.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path name =
        folder / (prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt));
    // Share mode 0 keeps other processes from opening the file while it is being written.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return fail(windows_error(GetLastError()));
    }
    PackageFile file;
    file.path_ = name;
    file.named_ = true;
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    return file;
  }
  return fail(windows_error(ERROR_FILE_EXISTS));
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : path_(std::move(other.path_)), named_(other.named_), handle_(other.handle_) {
  other.named_ = false;
  other.handle_ = -1;
}

PackageFile::~PackageFile() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  if (named_) DeleteFileW(path_.c_str());
}

Result<void> PackageFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so each call writes at most 2^30 bytes. For example, 3 GiB
    // takes three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // A call that writes nothing counts as a failure, so the loop cannot spin forever.
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr) || written == 0)
      return fail(windows_error(GetLastError()));
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> PackageFile::close(const std::filesystem::path&) {
  HANDLE h = as_handle(handle_);
  // The handle is cleared first because it is closed below in every case, and the destructor must
  // not close it again.
  handle_ = -1;
  const bool flushed = FlushFileBuffers(h);
  // The flush error is saved now, because CloseHandle may overwrite the last error.
  const DWORD code = flushed ? 0 : GetLastError();
  // When both calls fail, the flush's error is the one reported.
  if (!CloseHandle(h) && flushed) return fail(windows_error(GetLastError()));
  if (!flushed) return fail(windows_error(code));
  return {};
}

Result<Installed> install_package(const std::filesystem::path&, PackageFile package,
                                  std::string_view version) {
  if (!file_name_safe(version))
    return fail("the update's version \"" + std::string(version) + "\" is not valid");
  // GetTempPathW returns the length without the terminating null. When the path does not fit, it
  // returns a larger required size instead, hence the check against MAX_PATH.
  wchar_t temp[MAX_PATH + 1];
  const DWORD len = GetTempPathW(MAX_PATH + 1, temp);
  if (len == 0 || len > MAX_PATH) return fail(windows_error(GetLastError()));
  const std::filesystem::path installer =
      std::filesystem::path(temp) / ("Tellowisp-" + std::string(version) + "-setup.exe");
  // The file is closed before the move, which needs its handle released.
  if (auto closed = package.close({}); !closed) return fail(closed.error());
  // MOVEFILE_COPY_ALLOWED lets the move cross volumes, since the temporary folder may be on
  // another drive. An existing installer with the same name is replaced.
  if (!MoveFileExW(package.path().c_str(), installer.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return fail("the installer could not be written to " + installer.string());
  package.named_ = false;
  // The caller starts the installer once the program may end.
  return Installed{AfterInstall::run_installer, installer};
}

Result<void> start_installer(const std::filesystem::path& installer) {
  // The quoted path becomes the command line's first argument, so a path with spaces stays one
  // argument.
  std::wstring command = L"\"" + installer.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return fail(windows_error(GetLastError()));
  // Both handles are closed at once, because the installer is never waited for.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The installer replaces the running program, which must be gone for it.
  return {};
}

}  // namespace tellowisp::shell::update
