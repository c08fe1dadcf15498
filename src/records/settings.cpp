/*
 * Binds the Settings record to settings.json through the shared record-file rules. The path, load
 * and save all pass kFile to them, while settings_json and read_settings convert JSON without
 * touching any file.
 */
#include "records/settings.h"

#include "records/record_file.h"

namespace tellowisp {

namespace {
constexpr std::string_view kFile = "settings.json";
}

Settings default_settings() { return Settings{}; }

std::optional<std::filesystem::path> settings_path() { return record_path(kFile); }

Settings load_settings() { return load_record<Settings>(kFile); }

Result<void> save_settings(const Settings& settings) { return save_record(kFile, settings); }

std::string settings_json(const Settings& settings) { return json::to_compact(settings); }

// Reads an already-parsed value, so no file read or UTF-8 check comes first; a rejected value
// gives the reader's failure as it is.
Result<Settings> read_settings(const json::Value& value) {
  return json::from_value<Settings>(value);
}

std::string_view to_string(DictationMode mode) { return json::Codec<DictationMode>::name_of(mode); }
std::string_view to_string(ShortcutMode mode) { return json::Codec<ShortcutMode>::name_of(mode); }
std::string_view to_string(WaveStyle style) { return json::Codec<WaveStyle>::name_of(style); }

}  // namespace tellowisp
