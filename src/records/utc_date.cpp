/*
 * Gives the program's notion of now and of today's UTC date, with a swappable clock for tests.
 * ScopedClock puts a clock function into test_clock under clock_mutex and restores the one it
 * replaced on destruction; clock_now reads whatever is installed. unix_seconds_now, utc_today,
 * month_key and date_text build on it to produce the day and the text forms stored in records.
 */
#include "records/utc_date.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace tellowisp {
namespace {

std::mutex clock_mutex;
Clock test_clock;  // empty: the system clock

}  // namespace

std::chrono::system_clock::time_point clock_now() {
  Clock clock;
  {
    std::lock_guard lock(clock_mutex);
    // Copied under the lock and called after it is released, so the clock function runs without
    // holding clock_mutex.
    clock = test_clock;
  }
  return clock ? clock() : std::chrono::system_clock::now();
}

ScopedClock::ScopedClock(Clock clock) {
  std::lock_guard lock(clock_mutex);
  previous_ = std::exchange(test_clock, std::move(clock));
}

ScopedClock ScopedClock::at_unix_seconds(int64_t seconds) {
  const auto instant = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  return ScopedClock([instant] { return instant; });
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex);
  test_clock = std::move(previous_);
}

int64_t unix_seconds_now() {
  const auto since_epoch = clock_now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

// Day 0 traces to z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving month 1, day 1,
// year 1970.
CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

CivilDate utc_today() {
  return civil_from_days(unix_seconds_now() / 86400);
}

std::string month_key(int64_t year, int64_t month) {
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month));
  return text;
}

std::string date_text(const CivilDate& date) {
  char text[72];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(date.year),
                static_cast<long long>(date.month), static_cast<long long>(date.day));
  return text;
}

}  // namespace tellowisp
