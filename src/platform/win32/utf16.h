#pragma once

// UTF-16 from the system turned into the UTF-8 the rest of the program holds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/utf8.h"

namespace tellowisp::platform::win32 {

// Strict: a lone surrogate is no text, and `out` is then not to be used.
inline bool utf16_to_utf8(const std::uint16_t* units, std::size_t count, std::string& out) {
  out.clear();
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
    utf8::append(out, c);
  }
  return true;
}

}  // namespace tellowisp::platform::win32
