#pragma once

// The Unicode properties and case mappings the dictionary and the corrections rest on, from ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace tellowisp::unicode {

// One character of a UTF-8 text: its code point and its length in bytes. A byte that does not
// start a well-formed sequence counts as one character U+FFFD of one byte.
struct Char {
  char32_t code;
  size_t size;
};
Char decode(std::string_view text, size_t offset);

// The number of Unicode scalar values (characters) of a UTF-8 text.
size_t char_count(std::string_view text);

// The White_Space property.
bool is_white_space(char32_t c);
// An ASCII letter or digit, a character with the Alphabetic property, or one of the numeric
// general categories Nd, Nl, No.
bool is_alphanumeric(char32_t c);

// The full lower-case mapping of one character, with no context rule (a capital sigma always
// gives U+03C3).
std::string lower_char(char32_t c);
// The full lower-case mapping of a whole text, with the final-sigma rule.
std::string lower_text(std::string_view text);

}  // namespace tellowisp::unicode
