/*
 * Keeps the personal dictionary in a record file and turns it into the speech prompt and the
 * settings page's view. save_dictionary normalises what it is given before writing it, and the
 * view it returns is built from that normalised copy. prompt_word_count is shared by build_prompt
 * and dictionary_view, so sent_words always equals the number of words in the prompt.
 */
#include "records/dictionary.h"

#include <unordered_set>

#include "records/corrections.h"
#include "records/record_file.h"
#include "records/unicode_text.h"

namespace tellowisp {

namespace {
constexpr std::string_view kFile = "dictionary.json";
}

std::optional<std::filesystem::path> dictionary_path() { return record_path(kFile); }

Dictionary load_dictionary() { return load_record<Dictionary>(kFile); }

std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    auto ch = unicode::decode(text, i);
    if (unicode::is_white_space(ch.code)) {
      // Set only after text has been output, so leading white space is dropped; a space is written
      // only before a later character, so trailing white space is never emitted. Example: " a \t b
      // " gives "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(text.substr(i, ch.size));
    }
    i += ch.size;
  }
  return out;
}

size_t prompt_word_count(const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  size_t total = unicode::char_count(words[0]);
  // A first word over the budget gives 0, so build_prompt gives none rather than a cut word.
  if (total > kPromptBudget) return 0;
  size_t count = 1;
  for (size_t i = 1; i < words.size(); ++i) {
    total += unicode::char_count(words[i]) + 2;  // ", "
    // Example: words of 400 and 50 characters reach 400 + 50 + 2 = 452 > 448, so the count stays
    // 1. A shorter word after the one that did not fit is never tried.
    if (total > kPromptBudget) break;
    ++count;
  }
  return count;
}

DictionaryView dictionary_view(const Dictionary& dictionary) {
  return DictionaryView{dictionary.words, prompt_word_count(dictionary.words),
                        dictionary.corrections};
}

std::optional<std::string> build_prompt(const Dictionary& dictionary) {
  const size_t count = prompt_word_count(dictionary.words);
  if (count == 0) return std::nullopt;
  std::string prompt = dictionary.words[0];
  for (size_t i = 1; i < count; ++i) {
    prompt += ", ";
    prompt += dictionary.words[i];
  }
  return prompt;
}

Result<DictionaryView> save_dictionary(Dictionary dictionary) {
  Dictionary normalized;

  std::unordered_set<std::string> lowered;
  for (const auto& word : dictionary.words) {
    std::string collapsed = collapse_white_space(word);
    if (collapsed.empty()) continue;
    // Compared lower-cased, so of "Paris" and "paris" only the first one met is kept.
    if (!lowered.insert(unicode::lower_text(collapsed)).second) continue;
    normalized.words.push_back(std::move(collapsed));
  }

  std::vector<std::vector<std::string>> kept;
  for (const auto& c : dictionary.corrections) {
    std::string heard = collapse_white_space(c.heard);
    std::string written = collapse_white_space(c.written);
    auto words = phrase_words(heard);
    if (words.empty() || words.size() > 5) continue;
    if (written.empty()) continue;
    bool duplicate = false;
    // Duplicates are judged by normalised words: "Paris!" and "paris" both give ["paris"], so only
    // the first is kept.
    for (const auto& k : kept)
      if (k == words) duplicate = true;
    if (duplicate) continue;
    kept.push_back(std::move(words));
    normalized.corrections.push_back({std::move(heard), std::move(written)});
  }

  if (auto saved = save_record(kFile, normalized); !saved) return fail(saved.error());
  return dictionary_view(normalized);
}

Result<Dictionary> read_dictionary(const json::Value& value) {
  return json::from_value<Dictionary>(value);
}

std::string dictionary_view_json(const DictionaryView& view) { return json::to_compact(view); }

}  // namespace tellowisp
