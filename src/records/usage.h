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
#include "records/settings.h"

namespace tellowisp {

// The usage totals of one calendar month (UTC).
struct Month {
  std::string month;  // "2025-03"
  uint64_t dictations = 0;
  uint64_t words = 0;
  uint64_t spoken_ms = 0;
  uint64_t billed_transcribe_ms = 0;
  uint64_t billed_translate_ms = 0;
  bool operator==(const Month&) const = default;
};

// The record of usage.json.
struct Usage {
  std::optional<std::string> install_id;  // random UUID version 4, made once
  std::optional<std::string> last_sent;   // UTC date of the last report run fully accepted
  std::vector<Month> months;              // newest first, at most 12 after a month change
};

// What the settings page gets for the current month; never stored.
struct MonthSummary {
  std::string month;
  uint64_t dictations = 0;
  uint64_t words = 0;
  uint64_t spoken_ms = 0;
  double cost_usd = 0;
};

// Every dictation is billed at least this long.
inline constexpr uint64_t minimum_billed_ms = 10'000;
inline constexpr std::size_t months_kept = 12;

std::optional<std::filesystem::path> usage_path();

// usage.json, or the default Usage. Non-blank text that the reader rejects is reported as
// "[usage] unreadable usage.json, starting over: {}".
Usage load_usage();

// Writes usage.json; logs nothing (callers log "[usage] save failed: {}").
Result<void> save_usage(const Usage& usage);

// Loads usage.json, lets `change` edit it, and saves it when `change` says so, all under the
// file's lock, so that changes made at once never lose one another. Gives the save's result.
Result<void> update_usage(const std::function<bool(Usage&)>& change);

// A copy of the first Month with this key, else a zero Month of that key.
Month find_month(const std::vector<Month>& months, std::string_view key);

// Counts one dictation into the current UTC month and saves; a failed save is logged. Two
// dictations that end together both count.
void record_usage(DictationMode mode, uint64_t duration_ms, std::string_view text);

// The estimated cost of a month's billed time in US dollars.
double cost_usd(const Month& month);

// get_usage: the current month with its estimated cost.
MonthSummary month_summary();
// The get_usage reply: month_summary as a compact JSON object.
std::string get_usage();

}  // namespace tellowisp

template <>
struct tellowisp::json::Record<tellowisp::Month> {
  static constexpr std::string_view name = "Month";
  static constexpr auto fields =
      std::tuple{json::field("month", &Month::month),
                 json::defaulted("dictations", &Month::dictations),
                 json::defaulted("words", &Month::words),
                 json::defaulted("spoken_ms", &Month::spoken_ms),
                 json::defaulted("billed_transcribe_ms", &Month::billed_transcribe_ms),
                 json::defaulted("billed_translate_ms", &Month::billed_translate_ms)};
};

template <>
struct tellowisp::json::Record<tellowisp::Usage> {
  static constexpr std::string_view name = "Usage";
  static constexpr auto fields = std::tuple{json::defaulted("install_id", &Usage::install_id),
                                            json::defaulted("last_sent", &Usage::last_sent),
                                            json::defaulted("months", &Usage::months)};
};

template <>
struct tellowisp::json::Record<tellowisp::MonthSummary> {
  static constexpr std::string_view name = "MonthSummary";
  static constexpr auto fields = std::tuple{json::field("month", &MonthSummary::month),
                                            json::field("dictations", &MonthSummary::dictations),
                                            json::field("words", &MonthSummary::words),
                                            json::field("spoken_ms", &MonthSummary::spoken_ms),
                                            json::field("cost_usd", &MonthSummary::cost_usd)};
};
