#pragma once

// Rewriting a transcribed text with the dictionary's corrections. Matching is on normalised
// words: letter case, punctuation inside and around words and the white space or apostrophes
// between them are ignored; accents are kept.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/dictionary.h"

namespace tellowisp {

// Byte offsets of one word in its text: start before end, both on character boundaries; the
// word starts and ends with an alphanumeric character.
struct WordSpan {
  size_t start;
  size_t end;

  bool operator==(const WordSpan&) const = default;
};

// The pieces between separators (Unicode white space, "'" and U+2019), each trimmed of its
// leading and trailing characters that are neither letters nor digits; empty pieces dropped.
std::vector<WordSpan> split_word_spans(std::string_view text);

// The alphanumeric characters of a word, each lower-cased on its own (full mapping, no context).
std::string normalize_word(std::string_view word);

// normalize_word of every span of the text, in order.
std::vector<std::string> phrase_words(std::string_view text);

// Replaces, left to right, the longest run of words matching a correction's heard phrase (the
// later correction on a tie) by its written text; everything else is copied byte for byte.
std::string apply_corrections(const Dictionary& dictionary, std::string_view text);

}  // namespace tellowisp
