#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tellowisp {

struct CivilDate {
  int64_t year;
  int64_t month;  // 1 to 12
  int64_t day;    // 1 to 31
  bool operator==(const CivilDate&) const = default;
};

// The system clock, or the clock a test put in its place. Every record that stamps a time or a
// date reads it here.
using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point clock_now();

// Puts a test's clock in place of the system clock for as long as it lives.
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock);
  // A clock standing still at the given Unix time in seconds (negative is before 1970).
  static ScopedClock at_unix_seconds(int64_t seconds);
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  ~ScopedClock();

 private:
  Clock previous_;
};

// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped; 0 before 1970.
int64_t unix_seconds_now();

// The civil date of a count of days since 1970-01-01 (not negative).
CivilDate civil_from_days(int64_t days);

// Today's date in UTC; a clock set before 1970 gives 1970-01-01.
CivilDate utc_today();

// "2025-03": the year zero-filled to at least four digits, the month in two.
std::string month_key(int64_t year, int64_t month);

// "2025-03-07", the form of Usage.last_sent.
std::string date_text(const CivilDate& date);

}  // namespace tellowisp
