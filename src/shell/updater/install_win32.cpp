#include <windows.h>

#include <fstream>
#include <string>

#include "shell/updater/install.h"

namespace tellowisp::shell::update {
namespace {

std::string windows_error(DWORD code) { return "Windows error code " + std::to_string(code); }

// A version's text as the semantic-version grammar writes it: nothing that could name another
// folder or a stream.
bool file_name_safe(std::string_view version) {
  return !version.empty() && version.find_first_not_of(
                                 "0123456789abcdefghijklmnopqrstuvwxyz"
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ.-") == std::string_view::npos;
}

}  // namespace

Result<AfterInstall> install_package(const std::filesystem::path&, const std::vector<std::uint8_t>& package,
                                     std::string_view version) {
  if (!file_name_safe(version))
    return fail("the update's version \"" + std::string(version) + "\" is not valid");
  wchar_t temp[MAX_PATH + 1];
  const DWORD len = GetTempPathW(MAX_PATH + 1, temp);
  if (len == 0 || len > MAX_PATH) return fail(windows_error(GetLastError()));
  const std::filesystem::path installer =
      std::filesystem::path(temp) / ("Tellowisp-" + std::string(version) + "-setup.exe");
  {
    std::ofstream out(installer, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    if (!out.flush()) return fail("the installer could not be written to " + installer.string());
  }
  std::wstring command = L"\"" + installer.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(installer.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return fail(windows_error(GetLastError()));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // The installer replaces the running program, which must be gone for it.
  return AfterInstall::exit_now;
}

}  // namespace tellowisp::shell::update
