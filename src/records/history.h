#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "json/result.h"

namespace tellowisp {

// One dictation in the history.
struct Entry {
  std::string text;
  int64_t at = 0;  // Unix time in whole seconds; 0 when the clock read earlier than 1970
  std::optional<uint64_t> duration_ms;
  bool operator==(const Entry&) const = default;
};

// The record of history.json: the dictations, newest first, at most 20 after every addition.
struct History {
  std::vector<Entry> entries;
};

inline constexpr std::size_t history_limit = 20;

std::optional<std::filesystem::path> history_path();

// The entries of history.json; an empty list when the file is missing or unusable. Never fails
// and logs nothing.
std::vector<Entry> load_history();

// Puts a new entry stamped with the clock at the front, keeps 20, and saves. A failed save is
// logged as "[history] save failed: {}". Returns the list as built, saved or not. Two additions
// at once both land.
std::vector<Entry> add_history_entry(std::string_view text, std::optional<uint64_t> duration_ms);

// get_history: the entries as the reply's compact JSON array ("[]" when empty).
std::string get_history();

// The shell's clipboard: writes the text, or gives the facility's error text.
using ClipboardWriter = std::function<Result<void>(std::string_view text)>;

// copy_history_entry: copies the text of the entry at the index (0 is the newest) of the list on
// disk; "dictée introuvable" past the end.
Result<void> copy_history_entry(uint64_t index, const ClipboardWriter& write_text);

}  // namespace tellowisp

template <>
struct tellowisp::json::Record<tellowisp::Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields =
      std::tuple{json::field("text", &Entry::text), json::field("at", &Entry::at),
                 json::defaulted("duration_ms", &Entry::duration_ms)};
};

template <>
struct tellowisp::json::Record<tellowisp::History> {
  static constexpr std::string_view name = "History";
  static constexpr auto fields = std::tuple{json::defaulted("entries", &History::entries)};
};
