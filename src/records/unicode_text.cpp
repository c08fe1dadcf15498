/*
 * Wraps ICU for code-point properties and lower-casing, and decodes UTF-8 through the shared utf8
 * decoder. decode turns each ill-formed position into a one-byte U+FFFD, so char_count counts each
 * bad byte as one character.
 */
#include "records/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "json/utf8.h"

namespace tellowisp::unicode {

Char decode(std::string_view s, size_t i) {
  const utf8::Decoded d = utf8::decode(s, i);
  return d.valid ? Char{d.code, d.size} : Char{0xFFFD, 1};
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i += decode(text, i).size) ++n;
  return n;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower_char(char32_t c) {
  // ASCII letters are lowered by adding 32 ('A' 0x41 to 'a' 0x61) without calling ICU; other code
  // points go through ICU with the root locale, so no language-specific rule applies and the
  // result may be more than one character.
  if (c < 0x80) return std::string(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(c)).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string lower_text(std::string_view text) {
  std::string out;
  // The root locale here too, so the result never depends on the user's language.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace tellowisp::unicode
