/*
 * Scans UTF-8 text one decoded character at a time to trim, test and count around Unicode white
 * space, and to measure it in UTF-16 units. space_at is the shared step: it decodes at an offset,
 * hands back the byte length to advance by, and treats an ill-formed sequence as non-space, so
 * invalid bytes survive trimming and count as word characters.
 */
#include "records/unicode_space.h"

#include "json/utf8.h"

namespace tellowisp {
namespace {

bool space_at(std::string_view text, std::size_t at, std::size_t& size) {
  const utf8::Decoded d = utf8::decode(text, at);
  size = d.size;
  return d.valid && is_unicode_space(d.code);
}

// The start of the last character that ends at `end`, found by stepping over continuation bytes.
std::size_t start_of_last(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes, so the start found lies at most four bytes
  // before end; end must be above zero, which the trim loop's end > begin ensures.
  std::size_t start = end - 1;
  for (std::size_t back = 0;
       back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
    --start;
  return start;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0, size = 0;
  while (begin < text.size() && space_at(text, begin, size)) begin += size;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_of_last(text, end);
    if (start < begin) break;
    // The decoded length must reach exactly to end; otherwise the bytes stepped over were stray
    // continuation bytes rather than one character, and the trim stops there.
    if (!space_at(text, start, size) || start + size != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool has_non_space(std::string_view text) {
  return !trim_unicode_space(text).empty();
}

uint64_t count_words(std::string_view text) {
  uint64_t words = 0;
  bool in_word = false;
  std::size_t size = 0;
  for (std::size_t at = 0; at < text.size(); at += size) {
    const bool space = space_at(text, at, size);
    // A word begins at each non-space character that follows a space or the start of the text: "a
    // b" gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool is_valid_utf8(std::string_view text) {
  return utf8::is_valid(text);
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Decoded d = utf8::decode(text, at);
    // An ill-formed subpart would become one replacement character.
    units += d.valid && d.code >= 0x10000 ? 2 : 1;
    at += d.size;
  }
  return units;
}

}  // namespace tellowisp
