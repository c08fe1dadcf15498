#include "clavonel/key.h"

#include <array>
#include <cstdio>

namespace clavonel {
namespace {

struct NamedKey {
  std::string_view name;
  std::uint16_t virtual_key;
};

constexpr std::array<NamedKey, kKeyKindCount> kNamedKeys{{
#define CLAVONEL_KEY(name, vk, keysym) {#name, vk},
#include "clavonel/key_table.def"
#undef CLAVONEL_KEY
    {"Unicode", 0},
    {"Other", 0},
}};

static_assert(static_cast<int>(KeyKind::Control) == 55);
static_assert(static_cast<int>(KeyKind::Return) == 230);
static_assert(static_cast<int>(KeyKind::Unicode) == 253 && kKeyKindCount == 255);

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character as a quoted character literal: 'x', '\n', '\'', '\u{7f}'.
std::string quoted(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\0':
      out += "\\0";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    default:
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000) ||
          c > 0x10FFFF) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        out += buffer;
      } else {
        append_utf8(out, c);
      }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string_view kind_name(KeyKind kind) {
  return kNamedKeys[static_cast<int>(kind)].name;
}

std::uint16_t named_virtual_key(KeyKind kind) {
  return kNamedKeys[static_cast<int>(kind)].virtual_key;
}

std::string debug_text(const Key& key) {
  std::string out(kind_name(key.kind()));
  if (key.kind() == KeyKind::Unicode) {
    out += '(' + quoted(key.character()) + ')';
  } else if (key.kind() == KeyKind::Other) {
    out += '(' + std::to_string(key.code()) + ')';
  }
  return out;
}

std::string_view debug_text(KeyDirection direction) {
  switch (direction) {
    case KeyDirection::Press:
      return "Press";
    case KeyDirection::Release:
      return "Release";
    case KeyDirection::Click:
      return "Click";
  }
  return "?";
}

}  // namespace clavonel
