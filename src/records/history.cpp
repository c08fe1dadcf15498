/*
 * Keeps the latest dictations in history.json through the record-file helpers. add_history_entry
 * reads, changes and saves the file in one update_record call, puts the new entry first and trims
 * the list. copy_history_entry reads the file again, so its index refers to the current order on
 * disk.
 */
#include "records/history.h"

#include <cstdio>

#include "records/record_file.h"
#include "records/utc_date.h"

namespace tellowisp {
namespace {

constexpr std::string_view history_file = "history.json";

}  // namespace

std::optional<std::filesystem::path> history_path() {
  return record_path(history_file);
}

std::vector<Entry> load_history() {
  return load_record<History>(history_file).entries;
}

std::vector<Entry> add_history_entry(std::string_view text, std::optional<uint64_t> duration_ms) {
  auto updated = update_record<History>(history_file, [&](History& history) {
    auto& entries = history.entries;
    entries.insert(entries.begin(), Entry{std::string(text), unix_seconds_now(), duration_ms});
    // Entries go in at the front, so the resize drops the oldest ones.
    if (entries.size() > history_limit) entries.resize(history_limit);
  });
  if (!updated.saved) {
    const std::string line = "[history] save failed: " + updated.saved.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return std::move(updated.record.entries);
}

std::string get_history() {
  return json::to_compact(load_history());
}

Result<void> copy_history_entry(uint64_t index, const ClipboardWriter& write_text) {
  const std::vector<Entry> entries = load_history();
  // Example: with 20 entries, index 20 is one past the newest-first list and fails.
  if (index >= entries.size()) return fail("dictée introuvable");
  return write_text(entries[index].text);
}

}  // namespace tellowisp
