/*
 * Encodes code points as UTF-8, and decodes or checks UTF-8 text one sequence at a time. decode is
 * the shared step: is_valid stops at its first invalid result, and lossy copies each valid
 * sequence but replaces each invalid run. Both advance by the size that decode reports.
 */
#include "json/utf8.h"

namespace tellowisp::utf8 {

// Picks one to four bytes by the code point's range. The lead byte carries the high bits and each
// following byte carries six. For example, U+00E9 becomes 0xC3 0xA9.
void append(std::string& out, char32_t c) {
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

Decoded decode(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char lead = s[at];
  if (lead < 0x80) return {lead, 1, true};
  // The lead byte gives the length and the allowed range of the second byte (which rules out
  // overlong forms, surrogates and values beyond U+10FFFF).
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  // On failure, the size counts the lead byte plus the continuation bytes accepted so far, so
  // callers resume at the offending byte. E0 80 fails at once with size 1. A sequence cut off by
  // the end of the text fails with the bytes that are present.
  std::size_t k = 1;
  for (; k < length && at + k < text.size(); ++k) {
    const unsigned char b = s[at + k];
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) break;
    code = (code << 6) | (b & 0x3F);
  }
  if (k < length) return {0, k, false};
  return {code, length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode(text, at);
    if (!d.valid) return false;
    at += d.size;
  }
  return true;
}

std::string lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = decode(text, at);
    if (d.valid)
      out.append(text.substr(at, d.size));
    else
      out += "\xEF\xBF\xBD";
    at += d.size;
  }
  return out;
}

}  // namespace tellowisp::utf8
