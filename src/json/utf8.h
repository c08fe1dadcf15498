#pragma once

// UTF-8 encoding and decoding shared by the rooms (the JSON reader, the records, the platform
// seams, the speech reply). Decoding follows the Unicode rules for well-formed sequences: no
// overlong forms, no surrogates, nothing beyond U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace tellowisp::utf8 {

// Appends the encoding of a scalar value (the caller gives no surrogate).
void append(std::string& out, char32_t code);

struct Decoded {
  char32_t code = 0;
  // Bytes taken. An ill-formed sequence takes its maximal subpart (at least one byte), which
  // a lossy conversion replaces by one U+FFFD.
  std::size_t size = 1;
  bool valid = false;
};

// The character that starts at text[at] (at < text.size()).
Decoded decode(std::string_view text, std::size_t at);

bool is_valid(std::string_view text);

// The text with every ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace tellowisp::utf8
