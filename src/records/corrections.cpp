/*
 * Rewrites a transcribed text by finding runs of normalised words equal to a correction's heard
 * phrase and splicing in its written text. split_word_spans gives byte spans trimmed to their
 * alphanumeric ends, and normalize_word lower-cases them into tokens. apply_corrections then scans
 * the tokens left to right and copies every byte outside a match unchanged. A match also needs the
 * gaps between its words to hold separators only, so punctuation between two words blocks it.
 */
#include "records/corrections.h"

#include <optional>

#include "records/unicode_text.h"

namespace tellowisp {

namespace {

// Both apostrophes split words as white space does, so "l'homme" gives the words "l" and "homme".
bool is_separator(char32_t c) { return c == U'\'' || c == U'\u2019' || unicode::is_white_space(c); }

// The text between two spans holds separators only.
bool gap_is_blank(std::string_view text, size_t from, size_t to) {
  // Example: with the heard phrase "foo bar", the text "foo, bar" does not match, because the gap
  // after the span "foo" holds ",".
  for (size_t i = from; i < to;) {
    auto ch = unicode::decode(text, i);
    if (!is_separator(ch.code)) return false;
    i += ch.size;
  }
  return true;
}

// written points into the Dictionary's correction, so entries are only valid while that Dictionary
// lives.
struct Entry {
  std::vector<std::string> words;
  const std::string* written;
};

}  // namespace

std::vector<WordSpan> split_word_spans(std::string_view text) {
  std::vector<WordSpan> spans;
  size_t i = 0;
  while (i < text.size()) {
    auto ch = unicode::decode(text, i);
    if (is_separator(ch.code)) {
      i += ch.size;
      continue;
    }
    // A piece: up to the next separator. Its span runs from its first to its last alphanumeric
    // character.
    std::optional<size_t> start;
    size_t end = 0;
    while (i < text.size()) {
      ch = unicode::decode(text, i);
      if (is_separator(ch.code)) break;
      if (unicode::is_alphanumeric(ch.code)) {
        if (!start) start = i;
        end = i + ch.size;
      }
      i += ch.size;
    }
    // A piece with no letter or digit, such as "—", gives no span; "«Bonjour»" gives the span of
    // "Bonjour" alone.
    if (start) spans.push_back({*start, end});
  }
  return spans;
}

std::string normalize_word(std::string_view word) {
  std::string out;
  for (size_t i = 0; i < word.size();) {
    auto ch = unicode::decode(word, i);
    if (unicode::is_alphanumeric(ch.code)) out += unicode::lower_char(ch.code);
    i += ch.size;
  }
  return out;
}

std::vector<std::string> phrase_words(std::string_view text) {
  std::vector<std::string> words;
  for (const auto& span : split_word_spans(text))
    words.push_back(normalize_word(text.substr(span.start, span.end - span.start)));
  return words;
}

std::string apply_corrections(const Dictionary& dictionary, std::string_view text) {
  if (dictionary.corrections.empty()) return std::string(text);
  std::vector<Entry> entries;
  for (const auto& c : dictionary.corrections) {
    auto words = phrase_words(c.heard);
    // A phrase with no words is dropped, since it would match at every token and leave last
    // computed from an empty run.
    if (!words.empty()) entries.push_back({std::move(words), &c.written});
  }
  if (entries.empty()) return std::string(text);

  const auto spans = split_word_spans(text);
  std::vector<std::string> tokens;
  tokens.reserve(spans.size());
  for (const auto& s : spans) tokens.push_back(normalize_word(text.substr(s.start, s.end - s.start)));

  auto matches = [&](const Entry& e, size_t i) {
    const size_t k = e.words.size();
    if (i + k > tokens.size()) return false;
    for (size_t j = 0; j < k; ++j)
      if (tokens[i + j] != e.words[j]) return false;
    for (size_t j = i; j + 1 < i + k; ++j)
      if (!gap_is_blank(text, spans[j].end, spans[j + 1].start)) return false;
    return true;
  };

  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t i = 0;
  while (i < tokens.size()) {
    // The longest entry matching here; the later one among equals.
    const Entry* best = nullptr;
    for (const auto& e : entries)
      if ((!best || e.words.size() >= best->words.size()) && matches(e, i)) best = &e;
    if (!best) {
      ++i;
      continue;
    }
    const size_t last = i + best->words.size() - 1;
    // Bytes from the previous copy point up to the first matched word are kept, and copied then
    // jumps to the last word's end. Example: "à paris." with heard "paris" and written "Paris"
    // becomes "à Paris.".
    out.append(text.substr(copied, spans[i].start - copied));
    out += *best->written;
    copied = spans[last].end;
    i = last + 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tellowisp
