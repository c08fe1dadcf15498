#pragma once

#include <cstdint>
#include <string_view>

namespace tellowisp {

// White space in the Unicode sense (the White_Space property), a fixed list of code points so
// that the key handling, which is also built for Windows, needs no Unicode library.
bool is_unicode_space(char32_t c);

// The text without the Unicode white space at both ends. Bytes that are not valid UTF-8 are
// never white space, so they stay.
std::string_view trim_unicode_space(std::string_view text);

// Whether the text holds anything besides Unicode white space.
bool has_non_space(std::string_view text);

// The number of maximal runs of characters none of which is Unicode white space.
uint64_t count_words(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The number of UTF-16 code units that the UTF-8 text takes.
std::size_t utf16_length(std::string_view text);

}  // namespace tellowisp
