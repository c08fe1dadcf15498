/*
 * Tests the monthly usage record in usage.json. record_usage adds one dictation to the current UTC
 * month, load_usage reads the file back, and get_usage sums up the current month for display. Each
 * test runs in a TempDataFolder with the clock fixed by ScopedClock, mostly to 2025-03-03. The
 * cases cover billing with a ten-second minimum, Unicode word counting, sorting and trimming to
 * twelve months on a month change, and unreadable files being reported and replaced. They also
 * cover failed saves, find_month, and two threads recording at once without losing counts.
 */
#include "records/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "data_folder.h"
#include "records/utc_date.h"

namespace tellowisp {
namespace {

using testing_support::TempDataFolder;

constexpr int64_t march_2025 = 1'741'003'200;  // 2025-03-03 12:00 UTC
constexpr int64_t april_2025 = 1'744'200'000;  // 2025-04-09 UTC

std::vector<std::string> keys(const Usage& usage) {
  std::vector<std::string> out;
  for (const auto& m : usage.months) out.push_back(m.month);
  return out;
}

// Writes a usage file in the pretty form the code saves. Every month holds 5 dictations, 50 words,
// 5000 spoken ms and 50000 billed transcribe ms, in the field order month, dictations, words,
// spoken, transcribe, translate.
std::string months_file(const std::vector<std::string>& month_keys) {
  Usage usage;
  for (const auto& key : month_keys) usage.months.push_back({key, 5, 50, 5000, 50000, 0});
  return json::to_pretty(usage);
}

class UsageTest : public testing::Test {
 protected:
  TempDataFolder data;
  ScopedClock clock = ScopedClock::at_unix_seconds(march_2025);
};

// The new record starts with install_id and last_sent null. A 4200 ms transcription is billed
// 10000 ms, and four space-separated words count 4.
TEST_F(UsageTest, FirstDictationCreatesTheFile) {
  record_usage(DictationMode::transcribe, 4200, "un deux trois quatre");
  EXPECT_EQ(data.read("usage.json"),
            "{\n"
            "  \"install_id\": null,\n"
            "  \"last_sent\": null,\n"
            "  \"months\": [\n"
            "    {\n"
            "      \"month\": \"2025-03\",\n"
            "      \"dictations\": 1,\n"
            "      \"words\": 4,\n"
            "      \"spoken_ms\": 4200,\n"
            "      \"billed_transcribe_ms\": 10000,\n"
            "      \"billed_translate_ms\": 0\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(usage_path(), data.file("usage.json"));
}

// The mode's own counter gets max(length, 10000) ms, while spoken_ms keeps the true length. A 2500
// ms translation bills 10000 translate ms; a 61000 ms one bills 61000. Removing the file gives
// each case a fresh month.
TEST_F(UsageTest, EveryDictationIsBilledAtLeastTenSeconds) {
  const struct {
    DictationMode mode;
    uint64_t length;
    uint64_t spoken, transcribe, translate;
  } cases[] = {
      {DictationMode::transcribe, 10000, 10000, 10000, 0},
      {DictationMode::transcribe, 10001, 10001, 10001, 0},
      {DictationMode::transcribe, 0, 0, 10000, 0},  // no known length
      {DictationMode::translate, 2500, 2500, 0, 10000},
      {DictationMode::translate, 61000, 61000, 0, 61000},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(data.file("usage.json"));
    record_usage(c.mode, c.length, "mot");
    const Month m = load_usage().months.at(0);
    EXPECT_EQ(m.spoken_ms, c.spoken) << c.length;
    EXPECT_EQ(m.billed_transcribe_ms, c.transcribe) << c.length;
    EXPECT_EQ(m.billed_translate_ms, c.translate) << c.length;
  }
}

// A word is a run of code points that are not white space, so lone punctuation counts: "oui - non"
// is 3 and "Bonjour, ça va ?" is 4. No-break space, ideographic space and line separator split
// words like ASCII spaces. The counts pile up in one month, so the check is against the running
// total.
TEST_F(UsageTest, WordsAreRunsBetweenUnicodeWhiteSpace) {
  const struct {
    const char* text;
    uint64_t words;
  } cases[] = {
      {"  deux     mots\n", 2},  {"l'été", 1}, {"oui - non", 3},   {"deux\u00a0mots", 2},
      {"a\u3000b\u2028c\td", 4}, {"", 0},      {" \n\t\u00a0", 0}, {"Bonjour, ça va ?", 4},
      {"zéro\u200bespace", 1},  // a zero-width space is not white space
  };
  uint64_t total = 0;
  for (const auto& c : cases) {
    record_usage(DictationMode::transcribe, 1, c.text);
    total += c.words;
    EXPECT_EQ(load_usage().months.at(0).words, total) << c.text;
  }
}

struct MonthChange {
  const char* name;
  std::vector<std::string> before;
  int64_t clock;
  std::vector<std::string> after;
  // false when the current month found no room among twelve later months and was neither added nor
  // counted.
  bool counted;
};

class UsageMonthChange : public testing::TestWithParam<MonthChange> {
 protected:
  TempDataFolder data;
};

// Works out today's key from the fixed clock, then records one 3000 ms dictation of three words.
// It checks the month order and the current month's counters.
TEST_P(UsageMonthChange, OrdersCutsAndCounts) {
  const auto& c = GetParam();
  data.write("usage.json", months_file(c.before));
  const auto clock = ScopedClock::at_unix_seconds(c.clock);
  const CivilDate today = utc_today();
  const std::string key = month_key(today.year, today.month);
  record_usage(DictationMode::transcribe, 3000, "trois mots ici");

  const Usage usage = load_usage();
  EXPECT_EQ(keys(usage), c.after);
  const Month m = find_month(usage.months, key);
  if (c.counted) {
    // A month met again after the clock was set back starts afresh.
    EXPECT_EQ(m, (Month{key, 1, 3, 3000, 10000, 0}));
  } else {
    // find_month gives the zero month because the current month was never stored, and each kept
    // month still has its 5 dictations.
    EXPECT_EQ(m.dictations, 0u);
    EXPECT_EQ(usage.months.size(), 12u);
    for (const auto& month : usage.months) EXPECT_EQ(month.dictations, 5u);
  }
}

// Gives count keys going back from year-month, newest first: months_from(2025, 2, 12) runs from
// 2025-02 down to 2024-03.
std::vector<std::string> months_from(int year, int month, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(month_key(year, month));
    if (--month == 0) month = 12, --year;
  }
  return out;
}

// On a month change the list is sorted newest first, the current month is added, and only the
// twelve newest stay: adding 2025-03 to 2025-02..2024-03 drops 2024-03. A month already present
// after the clock went back is reset to this one dictation. A clock 30 days before the epoch still
// gives 1970-01.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageMonthChange,
    testing::Values(MonthChange{"NewMonthGoesFirst",
                                {"2025-02", "2025-01"},
                                march_2025,
                                {"2025-03", "2025-02", "2025-01"},
                                true},
                    MonthChange{"TheThirteenthMonthDropsTheOldest", months_from(2025, 2, 12),
                                march_2025, months_from(2025, 3, 12), true},
                    MonthChange{"ClockSetBackReplacesTheMonth",
                                {"2025-05", "2025-04", "2025-03"},
                                april_2025,
                                {"2025-05", "2025-04", "2025-03"},
                                true},
                    MonthChange{"TwelveLaterMonthsLeaveNoRoom", months_from(2026, 12, 12),
                                march_2025, months_from(2026, 12, 12), false},
                    MonthChange{"UnorderedListIsSortedAtTheChange",
                                {"2024-11", "2025-01", "2024-12"},
                                march_2025,
                                {"2025-03", "2025-01", "2024-12", "2024-11"},
                                true},
                    MonthChange{"ClockBefore1970", {}, -86400 * 30, {"1970-01"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsageTest, TheCurrentMonthFirstLeavesTheRestAsItIs) {
  // Only a month change sorts and cuts; a hand-edited order stays until then.
  data.write("usage.json", months_file({"2025-03", "2024-01", "2024-12"}));
  // In the same month record_usage adds to the existing entry: 20000 ms translated adds 20000
  // spoken and 20000 billed translate ms, plus 1 dictation and 1 word, to 5 dictations, 50 words
  // and 5000 spoken ms.
  record_usage(DictationMode::translate, 20000, "x");
  const Usage usage = load_usage();
  EXPECT_EQ(keys(usage), (std::vector<std::string>{"2025-03", "2024-01", "2024-12"}));
  EXPECT_EQ(usage.months[0], (Month{"2025-03", 6, 51, 25000, 50000, 20000}));
}

// Without a file get_usage reports the current month at zero and creates neither the file nor the
// data folder.
TEST_F(UsageTest, GetUsageWithoutAFile) {
  EXPECT_EQ(get_usage(),
            R"({"month":"2025-03","dictations":0,"words":0,"spoken_ms":0,"cost_usd":0.0})");
  EXPECT_FALSE(std::filesystem::exists(data.folder()));
}

TEST_F(UsageTest, CostFollowsTheHourlyPrices) {
  const struct {
    uint64_t transcribe, translate;
    const char* cost;
  } cases[] = {
      {1'800'000, 0, "0.02"},
      {36'000'000, 3'600'000, "0.511"},
      {0, 0, "0.0"},
  };
  for (const auto& c : cases) {
    Usage usage;
    usage.months.push_back({"2025-03", 2, 7, 1234, c.transcribe, c.translate});
    usage.months.push_back({"2025-02", 9, 9, 9, 9'000'000, 9'000'000});
    ASSERT_TRUE(save_usage(usage).has_value());
    EXPECT_EQ(get_usage(), std::string(R"({"month":"2025-03","dictations":2,"words":7,)") +
                               R"("spoken_ms":1234,"cost_usd":)" + c.cost + "}");
  }
}

// load_usage falls back to an empty record, and it logs only when non-blank UTF-8 text is refused
// by the reader. Blank text, Unicode white space included, and bytes that are not UTF-8 fall back
// silently. White space before the value must be ASCII: a leading no-break space is an error.
// Missing counters default to 0, and a short array fills fields by position.
TEST_F(UsageTest, OnlyNonBlankTextTheReaderRejectsIsReported) {
  const std::string prefix = "[usage] unreadable usage.json, starting over: ";
  const struct {
    std::string text;
    std::string logged;  // after the prefix; empty: nothing is logged
    std::size_t months;
  } cases[] = {
      {"{}", "", 0},
      {"[]", "", 0},
      {"", "", 0},
      {" \n\t", "", 0},
      {"\u3000\u00a0", "", 0},  // Unicode white space alone is blank too
      {"\xff\xfe{}", "", 0},    // not UTF-8: silent
      {"abc", "expected value at line 1 column 1", 0},
      {R"({"months":[{"words":3}]})", "missing field `month` at line 1 column 22", 0},
      {R"({"months":[{"month":"2025-03"}]})", "", 1},  // counters default to 0
      {R"({"months":[["2025-03", 4]]})", "", 1},
      {R"({"months":[[]]})",
       "invalid length 0, expected struct Month with 6 elements at line 1 column 13", 0},
      {R"({"months":[],"months":[]})", "duplicate field `months` at line 1 column 21", 0},
      {"\u00a0{}", "expected value at line 1 column 1", 0},
  };
  for (const auto& c : cases) {
    data.write("usage.json", c.text);
    testing::internal::CaptureStderr();
    const Usage usage = load_usage();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, c.logged.empty() ? "" : prefix + c.logged + "\n") << c.text;
    EXPECT_EQ(usage.months.size(), c.months) << c.text;
  }
}

// After logging the unreadable file, the dictation starts from an empty record and saves over it.
// 12000 ms is billed as it is, being above the 10000 minimum.
TEST_F(UsageTest, AnUnreadableFileIsReplacedByTheNextDictation) {
  data.write("usage.json", "abc");
  testing::internal::CaptureStderr();
  record_usage(DictationMode::transcribe, 12000, "un mot");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unreadable usage.json"),
            std::string::npos);
  const Usage usage = load_usage();
  ASSERT_EQ(usage.months.size(), 1u);
  EXPECT_EQ(usage.months[0], (Month{"2025-03", 1, 2, 12000, 12000, 0}));
}

// With no config folder the dictation cannot be saved, and the save's error is logged under
// "[usage]".
TEST_F(UsageTest, AFailedSaveIsLogged) {
  testing_support::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  testing_support::ScopedEnv no_home("HOME", std::nullopt);
  testing::internal::CaptureStderr();
  record_usage(DictationMode::transcribe, 1, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[usage] save failed: no config dir\n");
}

// Returns a copy of the first entry with the key, even when a later entry repeats it. With no
// match it returns a Month holding only the key and zero counters.
TEST(FindMonth, GivesTheFirstMatchOrAZeroMonth) {
  const std::vector<Month> months = {{"2025-03", 1}, {"2025-02", 2}, {"2025-03", 3}};
  EXPECT_EQ(find_month(months, "2025-03").dictations, 1u);
  EXPECT_EQ(find_month(months, "2025-02").dictations, 2u);
  EXPECT_EQ(find_month(months, "2025-01"), (Month{"2025-01"}));
  EXPECT_EQ(find_month({}, "2025-01"), (Month{"2025-01"}));
}

// Two threads each record 25 dictations, one transcribing and one translating. Every count must
// arrive, so concurrent calls must not lose updates. Each 1000 ms dictation bills 10000 ms in its
// own mode.
TEST_F(UsageTest, DictationsAtOnceAllCount) {
  constexpr int per_thread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i)
        record_usage(t ? DictationMode::translate : DictationMode::transcribe, 1000, "a b");
    });
  for (auto& thread : threads) thread.join();
  const Month m = load_usage().months.at(0);
  EXPECT_EQ(m.dictations, 2u * per_thread);
  EXPECT_EQ(m.words, 4u * per_thread);
  EXPECT_EQ(m.billed_transcribe_ms, 10000u * per_thread);
  EXPECT_EQ(m.billed_translate_ms, 10000u * per_thread);
}

}  // namespace
}  // namespace tellowisp
