#pragma once

// The personal dictionary (dictionary.json): preferred words sent as the speech prompt, and
// corrections applied to the transcribed text (corrections.h).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/result.h"
#include "json/value.h"

namespace tellowisp {

struct Correction {
  std::string heard;    // the phrase as the speech service writes it (1 to 5 words after a save)
  std::string written;  // the replacement, inserted as it is

  bool operator==(const Correction&) const = default;
};

struct Dictionary {
  std::vector<std::string> words;  // in priority order for the prompt
  std::vector<Correction> corrections;

  bool operator==(const Dictionary&) const = default;
};

// What the settings page receives: the dictionary and how many leading words fit the prompt.
struct DictionaryView {
  std::vector<std::string> words;
  uint64_t sent_words = 0;
  std::vector<Correction> corrections;

  bool operator==(const DictionaryView&) const = default;
};

// The prompt budget, in characters (Unicode scalar values), separators included.
inline constexpr size_t kPromptBudget = 448;

// Data folder / "dictionary.json"; none without a data folder.
std::optional<std::filesystem::path> dictionary_path();

// The dictionary as stored (nothing normalised), or the empty one when the file is missing or
// cannot be read as a Dictionary. Silent.
Dictionary load_dictionary();

// Normalises the dictionary (white space collapsed, empty and duplicate words dropped,
// corrections of 1 to 5 words with a non-empty replacement, duplicates by their words dropped),
// writes it whole to dictionary.json and gives its view. "no config dir", or the system's text.
Result<DictionaryView> save_dictionary(Dictionary dictionary);

// The words and corrections with sent_words set.
DictionaryView dictionary_view(const Dictionary& dictionary);

// The leading words that fit the budget joined with ", "; none when not even the first fits
// (or there are no words).
std::optional<std::string> build_prompt(const Dictionary& dictionary);

// How many leading words fit the budget (a word that does not fit ends the list).
size_t prompt_word_count(const std::vector<std::string>& words);

// The text split at runs of Unicode white space, the pieces joined with one space.
std::string collapse_white_space(std::string_view text);

// Reads an already-parsed Dictionary (the set_dictionary argument); the reader's message on
// failure.
Result<Dictionary> read_dictionary(const json::Value& value);

// The compact JSON object of a view: the reply of get_dictionary and set_dictionary.
std::string dictionary_view_json(const DictionaryView& view);

}  // namespace tellowisp

namespace tellowisp::json {

template <>
struct Record<Correction> {
  static constexpr std::string_view name = "Correction";
  static constexpr auto fields =
      std::tuple{field("heard", &Correction::heard), field("written", &Correction::written)};
};

template <>
struct Record<Dictionary> {
  static constexpr std::string_view name = "Dictionary";
  static constexpr auto fields = std::tuple{defaulted("words", &Dictionary::words),
                                            defaulted("corrections", &Dictionary::corrections)};
};

template <>
struct Record<DictionaryView> {
  static constexpr std::string_view name = "DictionaryView";
  static constexpr auto fields =
      std::tuple{field("words", &DictionaryView::words),
                 field("sent_words", &DictionaryView::sent_words),
                 field("corrections", &DictionaryView::corrections)};
};

}  // namespace tellowisp::json
