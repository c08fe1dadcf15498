// Read wide: the ANSI copy of the environment turns every character outside the code page into
// another one, so a key holding one would be read wrong.
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/win32/utf16.h"

namespace tellowisp::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());  // the names asked for are ASCII
  const wchar_t* value = _wgetenv(wide_name.c_str());
  if (!value) return std::nullopt;
  static_assert(sizeof(wchar_t) == sizeof(std::uint16_t));
  std::string text;
  if (!win32::utf16_to_utf8(reinterpret_cast<const std::uint16_t*>(value), std::wcslen(value),
                            text))
    return std::nullopt;
  return text;
}

}  // namespace tellowisp::platform
