/*
 * Checks the date and time helpers against a clock that tests replace: each case creates a
 * ScopedClock fixed at a moment, then reads utc_today or unix_seconds_now while that object lives.
 * The table covers the epoch, times before 1970 (reported as 1970-01-01), day boundaries, leap
 * days under the 400-year and 4-year rules, and the non-leap year 2100. ScopedClock objects nest,
 * and each puts back the clock it replaced when it is destroyed.
 */
#include "records/utc_date.h"

#include <gtest/gtest.h>

namespace tellowisp {
namespace {

struct DateCase {
  int64_t unix_seconds;
  CivilDate date;
};

class UtcToday : public testing::TestWithParam<DateCase> {};

TEST_P(UtcToday, FollowsTheClock) {
  // Binding the clock to a named object keeps it installed until the end of the test body, past
  // the expectation that reads it.
  const auto clock = ScopedClock::at_unix_seconds(GetParam().unix_seconds);
  EXPECT_EQ(utc_today(), GetParam().date);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, UtcToday,
    testing::Values(DateCase{0, {1970, 1, 1}},
                    DateCase{-1, {1970, 1, 1}},  // before 1970 counts as 1970-01-01
                    DateCase{-86400 * 400, {1970, 1, 1}},
                    DateCase{86399, {1970, 1, 1}},  // last second of the first day
                    DateCase{86400, {1970, 1, 2}},
                    DateCase{951782400, {2000, 2, 29}},  // leap day of a century divisible by 400
                    DateCase{951868800, {2000, 3, 1}},
                    DateCase{1709164800, {2024, 2, 29}},  // an ordinary leap day
                    DateCase{1740787199, {2025, 2, 28}},  // 23:59:59 before March
                    DateCase{1740787200, {2025, 3, 1}}, DateCase{1767225599, {2025, 12, 31}},
                    DateCase{1767225600, {2026, 1, 1}},
                    DateCase{4107542400, {2100, 3, 1}}));  // 2100 is not a leap year

TEST(UnixSecondsNow, DropsTheFractionAndStopsAtTheEpoch) {
  using namespace std::chrono;
  {
    // 1'700'000'000'999 ms is 1,700,000,000.999 s, and the fractional .999 is dropped, not rounded
    // up.
    ScopedClock clock([] { return system_clock::time_point(milliseconds(1'700'000'000'999)); });
    EXPECT_EQ(unix_seconds_now(), 1'700'000'000);
  }
  {
    // One millisecond before the epoch still gives 0, not -1.
    ScopedClock clock([] { return system_clock::time_point(milliseconds(-1)); });
    EXPECT_EQ(unix_seconds_now(), 0);
  }
}

TEST(ScopedClock, PutsBackTheClockItReplaced) {
  const auto outer = ScopedClock::at_unix_seconds(86400);
  {
    const auto inner = ScopedClock::at_unix_seconds(0);
    EXPECT_EQ(unix_seconds_now(), 0);
  }
  // Leaving the inner scope restores the outer clock at 86400, not the real system clock.
  EXPECT_EQ(unix_seconds_now(), 86400);
}

TEST(MonthKey, ZeroFillsYearAndMonth) {
  EXPECT_EQ(month_key(2025, 3), "2025-03");
  EXPECT_EQ(month_key(2025, 12), "2025-12");
  // Years below 1000 are padded to four digits, while a five-digit year is kept whole.
  EXPECT_EQ(month_key(999, 1), "0999-01");
  EXPECT_EQ(month_key(12345, 7), "12345-07");
  EXPECT_EQ(date_text({2025, 3, 7}), "2025-03-07");
  EXPECT_EQ(date_text({1970, 1, 1}), "1970-01-01");
}

}  // namespace
}  // namespace tellowisp
