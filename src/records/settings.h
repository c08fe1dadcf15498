#pragma once

// The user's preferences, kept in settings.json in the data folder.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.h"
#include "json/result.h"
#include "json/value.h"

namespace tellowisp {

enum class DictationMode { transcribe, translate };
enum class ShortcutMode { toggle, hold };
enum class WaveStyle { bars, dots, curve, filled };

// The member initialisers are the defaults. Reading needs shortcut, mode, language and autostart
// (and mic_device_id too in the array form); the other five may be left out.
struct Settings {
  std::string shortcut = "Ctrl+Alt+Space";
  DictationMode mode = DictationMode::transcribe;
  std::string language = "fr";
  std::optional<std::string> mic_device_id;
  bool autostart = true;
  WaveStyle wave_style = WaveStyle::bars;
  ShortcutMode shortcut_mode = ShortcutMode::toggle;
  bool share_usage = false;
  bool usage_prompted = false;

  bool operator==(const Settings&) const = default;
};

Settings default_settings();

// Data folder / "settings.json"; none without a data folder.
std::optional<std::filesystem::path> settings_path();

// The record in settings.json, or the whole default record when the file is missing or cannot
// be read as a Settings (one bad field discards the whole file). Silent.
Settings load_settings();

// Writes settings.json (pretty, the nine keys in order). "no config dir", or the system's text.
Result<void> save_settings(const Settings& settings);

// The compact JSON object of a Settings: the reply of get_settings and the "settings-changed"
// payload.
std::string settings_json(const Settings& settings);

// Reads an already-parsed Settings (the set_settings argument), in the object or the array
// form; the reader's message on failure ("missing field `language`", "unknown variant
// `Translate`, expected `transcribe` or `translate`", ...).
Result<Settings> read_settings(const json::Value& value);

// The JSON name of each value ("translate").
std::string_view to_string(DictationMode mode);
std::string_view to_string(ShortcutMode mode);
std::string_view to_string(WaveStyle style);

}  // namespace tellowisp

namespace tellowisp::json {

template <>
struct Enum<DictationMode> {
  static constexpr std::array values{
      std::pair{std::string_view("transcribe"), DictationMode::transcribe},
      std::pair{std::string_view("translate"), DictationMode::translate}};
};

template <>
struct Enum<ShortcutMode> {
  static constexpr std::array values{std::pair{std::string_view("toggle"), ShortcutMode::toggle},
                                     std::pair{std::string_view("hold"), ShortcutMode::hold}};
};

template <>
struct Enum<WaveStyle> {
  static constexpr std::array values{std::pair{std::string_view("bars"), WaveStyle::bars},
                                     std::pair{std::string_view("dots"), WaveStyle::dots},
                                     std::pair{std::string_view("curve"), WaveStyle::curve},
                                     std::pair{std::string_view("filled"), WaveStyle::filled}};
};

template <>
struct Record<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{
      field("shortcut", &Settings::shortcut),
      field("mode", &Settings::mode),
      field("language", &Settings::language),
      field("mic_device_id", &Settings::mic_device_id),
      field("autostart", &Settings::autostart),
      defaulted("wave_style", &Settings::wave_style),
      defaulted("shortcut_mode", &Settings::shortcut_mode),
      defaulted("share_usage", &Settings::share_usage),
      defaulted("usage_prompted", &Settings::usage_prompted),
  };
};

}  // namespace tellowisp::json
