// Read wide from the process's own environment block: the ANSI copy turns every character
// outside the code page into another one, and the C runtime's wide copy (_wgetenv) is built from
// that ANSI copy in a program started through main, so a key holding one would be read wrong.
#include "platform/environment.h"

#include <windows.h>

#include <string>

#include "platform/win32/utf16.h"

namespace tellowisp::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());  // the names asked for are ASCII
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // Not set; an empty value is set (and reads as empty).
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      value.clear();
      break;
    }
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // too small: n is the size needed, its terminating zero included
  }
  static_assert(sizeof(wchar_t) == sizeof(std::uint16_t));
  std::string text;
  if (!win32::utf16_to_utf8(reinterpret_cast<const std::uint16_t*>(value.data()), value.size(),
                            text))
    return std::nullopt;
  return text;
}

}  // namespace tellowisp::platform
