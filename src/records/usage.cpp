/*
 * Keeps monthly dictation totals in usage.json and derives the current month's summary and cost.
 * Every change goes through update_usage, which loads, edits and saves under the record's lock, so
 * count_dictation always edits the latest saved record; month_summary only reads. Unlike
 * load_record, load_usage logs a rejected non-blank file to stderr before falling back to the
 * default. Months are keyed by the UTC date from utc_today.
 */
#include "records/usage.h"

#include <algorithm>
#include <cstdio>

#include "records/record_file.h"
#include "records/unicode_space.h"
#include "records/utc_date.h"

namespace tellowisp {
namespace {

constexpr std::string_view usage_file = "usage.json";
constexpr double ms_per_hour = 3'600'000.0;
constexpr double transcribe_usd_per_hour = 0.04;
// US dollars per hour of billed time; cost_usd first turns milliseconds into hours with
// ms_per_hour.
constexpr double translate_usd_per_hour = 0.111;

void log_line(std::string_view prefix, std::string_view text) {
  std::string line(prefix);
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string current_month_key() {
  const CivilDate today = utc_today();
  return month_key(today.year, today.month);
}

// Counts one dictation into the month of `key`: a new month goes to the front, the list is put
// back in order (greatest first, stable) and cut to 12. A clock set back far enough can leave
// the month outside the twelve kept; the dictation is then not counted.
void count_dictation(Usage& usage, const std::string& key, DictationMode mode, uint64_t length,
                     std::string_view text) {
  auto& months = usage.months;
  // Only when the month is not already at the front: an older entry with the same key further down
  // is removed, so the month appears once.
  if (months.empty() || months.front().month != key) {
    std::erase_if(months, [&](const Month& m) { return m.month == key; });
    months.insert(months.begin(), Month{.month = key});
    if (months.size() > 1) {
      // Sorting the keys as text, greatest first, puts "YYYY-MM" months newest first; a thirteenth
      // month is then cut.
      std::stable_sort(months.begin(), months.end(),
                       [](const Month& a, const Month& b) { return a.month > b.month; });
      if (months.size() > months_kept) months.resize(months_kept);
    }
  }
  const auto month =
      std::find_if(months.begin(), months.end(), [&](const Month& m) { return m.month == key; });
  if (month == months.end()) return;
  month->dictations += 1;
  month->words += count_words(text);
  month->spoken_ms += length;
  // A 4000 ms dictation adds 4000 to spoken_ms but 10000 to the billed time of its mode.
  const uint64_t billed = std::max(length, minimum_billed_ms);
  (mode == DictationMode::translate ? month->billed_translate_ms : month->billed_transcribe_ms) +=
      billed;
}

}  // namespace

std::optional<std::filesystem::path> usage_path() {
  return record_path(usage_file);
}

Usage load_usage() {
  const auto text = read_record_file(usage_file);
  if (!text) return Usage{};
  auto usage = json::from_text<Usage>(*text);
  if (usage) return std::move(*usage);
  if (has_non_space(*text))
    log_line("[usage] unreadable usage.json, starting over: ", usage.error());
  return Usage{};
}

Result<void> save_usage(const Usage& usage) {
  return save_record(usage_file, usage);
}

Result<void> update_usage(const std::function<bool(Usage&)>& change) {
  return with_record_lock(usage_file, [&]() -> Result<void> {
    Usage usage = load_usage();
    // A change that returns false skips the save and gives success, leaving the file as it was.
    if (!change(usage)) return {};
    return save_usage(usage);
  });
}

Month find_month(const std::vector<Month>& months, std::string_view key) {
  const auto found =
      std::find_if(months.begin(), months.end(), [&](const Month& m) { return m.month == key; });
  // The zero Month carries the asked key, so a month with no dictations is still named in the
  // summary.
  return found != months.end() ? *found : Month{.month = std::string(key)};
}

void record_usage(DictationMode mode, uint64_t duration_ms, std::string_view text) {
  auto saved = update_usage([&](Usage& usage) {
    count_dictation(usage, current_month_key(), mode, duration_ms, text);
    return true;
  });
  if (!saved) log_line("[usage] save failed: ", saved.error());
}

double cost_usd(const Month& month) {
  // One hour transcribed (3,600,000 ms) and half an hour translated give 0.04 + 0.5 × 0.111 =
  // 0.0955.
  return static_cast<double>(month.billed_transcribe_ms) / ms_per_hour * transcribe_usd_per_hour +
         static_cast<double>(month.billed_translate_ms) / ms_per_hour * translate_usd_per_hour;
}

MonthSummary month_summary() {
  const Usage usage = load_usage();
  const std::string key = current_month_key();
  const Month m = find_month(usage.months, key);
  return MonthSummary{.month = key,
                      .dictations = m.dictations,
                      .words = m.words,
                      .spoken_ms = m.spoken_ms,
                      .cost_usd = cost_usd(m)};
}

std::string get_usage() {
  return json::to_compact(month_summary());
}

}  // namespace tellowisp
