/*
 * Tests the dictation history record. Adding an entry stamps it with the clock, puts it first,
 * keeps at most twenty and writes indented JSON to history.json. Loading accepts object and array
 * shapes and refuses some files outright, and get_history replies with the compact array. Copying
 * hands an entry's text to a given clipboard writer. The fixture gives each test its own data
 * folder and a clock fixed at 1,700,000,000, so stamps can be compared exactly. The last test has
 * two threads adding entries and counting usage at once.
 */
#include "records/history.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "data_folder.h"
#include "records/usage.h"
#include "records/utc_date.h"

namespace tellowisp {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDataFolder;

// Builds a compact history of entries t0, t1 and so on, where `at` falls by one from `first_at` so
// that t0 is newest. For example, count 2 and first_at 100 give t0 at 100 with 1000 ms and t1 at
// 99 with 1001 ms.
std::string entries_file(int count, int first_at) {
  std::string text = "{\"entries\":[";
  for (int i = 0; i < count; ++i) {
    if (i) text += ",";
    text += "{\"text\":\"t" + std::to_string(i) + "\",\"at\":" + std::to_string(first_at - i) +
            ",\"duration_ms\":" + std::to_string(1000 + i) + "}";
  }
  return text + "]}";
}

class HistoryTest : public testing::Test {
 protected:
  TempDataFolder data;
  ScopedClock clock = ScopedClock::at_unix_seconds(1'700'000'000);
};

TEST_F(HistoryTest, FirstAdditionWritesThePrettyRecord) {
  const auto entries = add_history_entry("bonjour", 4200);
  ASSERT_EQ(entries.size(), 1u);
  // The stamp comes from the fixture's clock, and the given duration is kept as is.
  EXPECT_EQ(entries[0], (Entry{"bonjour", 1'700'000'000, 4200}));
  // Two-space indent, fields in the order text, at, duration_ms, and no newline after the closing
  // brace.
  EXPECT_EQ(data.read("history.json"),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"text\": \"bonjour\",\n"
            "      \"at\": 1700000000,\n"
            "      \"duration_ms\": 4200\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(history_path(), data.file("history.json"));
}

TEST_F(HistoryTest, NewestFirstAndNoMoreThanTwenty) {
  // The twenty entries run from t0 at 100 down to t19 at 81, so adding one more must drop t19.
  data.write("history.json", entries_file(20, 100));
  const auto entries = add_history_entry("new", std::nullopt);
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front(), (Entry{"new", 1'700'000'000, std::nullopt}));
  EXPECT_EQ(entries[1].text, "t0");
  EXPECT_EQ(entries.back().text, "t18");  // the oldest, t19, is gone
  // What the addition returned is exactly what was saved.
  EXPECT_EQ(load_history(), entries);
}

TEST_F(HistoryTest, AnOverlongFileIsReadWholeAndCutAtTheNextAddition) {
  // All 25 entries load; the cap applies only on adding, where the new entry plus t0 through t18
  // make twenty.
  data.write("history.json", entries_file(25, 100));
  EXPECT_EQ(load_history().size(), 25u);
  const auto entries = add_history_entry("new", 1);
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.back().text, "t18");
}

TEST_F(HistoryTest, AMissingDurationIsWrittenBackAsNull) {
  // An entry without duration_ms loads with no duration and is written back with an explicit null.
  data.write("history.json", R"({"entries":[{"text":"old","at":5}]})");
  EXPECT_EQ(load_history(), (std::vector<Entry>{{"old", 5, std::nullopt}}));
  add_history_entry("new", 7);
  EXPECT_NE(data.read("history.json")->find("\"duration_ms\": null"), std::string::npos);
}

// Each case pairs a file text with the count it should load: an empty object or an empty array
// reads as no history, and entries may be objects or [text, at, duration] arrays.
TEST_F(HistoryTest, ReadsAcceptedFormsAndDiscardsBadFiles) {
  const struct {
    const char* text;
    std::size_t entries;
  } cases[] = {
      {"{}", 0},
      {"[]", 0},
      {R"([[["a", -3], ["b", 4, 10], ["c", 5, null]]])", 3},  // sequence forms, negative at
      {R"({"entries":[{"text":"a","at":1,"extra":{"x":[1]}}],"other":true})", 1},
      {R"({"entries":[{"text":"a","at":1.5}]})", 0},  // a fraction where an integer belongs
      {R"({"entries":[{"text":"a","at":1e3}]})", 0},
      {R"({"entries":[{"text":"a","at":1,"duration_ms":-1}]})", 0},
      {R"({"entries":[{"at":1}]})", 0},  // text is required
      {R"({"entries":[["a"]]})", 0},     // [text] is too short
      {R"({"entries":[{"text":"a","at":-0}]})", 1},  // "-0" is an integer literal
      // Refusals of files that would otherwise hold an entry.
      {R"({"entries":[{"text":"a","at":1}],"entries":[{"text":"b","at":2}]})", 0},
      {"\xef\xbb\xbf{\"entries\":[{\"text\":\"a\",\"at\":1}]}", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    data.write("history.json", c.text);
    // get_history answers "[]" exactly when nothing loads, so both readers must agree on every
    // case.
    EXPECT_EQ(get_history() == "[]", c.entries == 0) << c.text;
    EXPECT_EQ(load_history().size(), c.entries) << c.text;
  }
}

TEST_F(HistoryTest, GetHistoryRepliesTheCompactArray) {
  EXPECT_EQ(get_history(), "[]");
  // The newline and quotes come back escaped, accented letters pass through unchanged, and the
  // missing duration is null.
  add_history_entry("ligne 1\nil dit \"oui\" à l'été", std::nullopt);
  EXPECT_EQ(get_history(),
            R"([{"text":"ligne 1\nil dit \"oui\" à l'été","at":1700000000,"duration_ms":null}])");
}

TEST_F(HistoryTest, AClockBefore1970StampsZero) {
  // This clock replaces the fixture's for this test only.
  const auto before = ScopedClock::at_unix_seconds(-5000);
  EXPECT_EQ(add_history_entry("x", std::nullopt).front().at, 0);
}

TEST_F(HistoryTest, AFailedSaveIsLoggedAndTheListStillReturned) {
  // With neither variable set there is no config dir, so the save fails, and the failure is only
  // logged.
  ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  testing::internal::CaptureStderr();
  const auto entries = add_history_entry("gardé", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[history] save failed: no config dir\n");
  EXPECT_EQ(entries, (std::vector<Entry>{{"gardé", 1'700'000'000, 1}}));
}

TEST_F(HistoryTest, CopyHandsTheEntryTextToTheClipboard) {
  std::vector<std::string> copied;
  // Records every text it is handed and always succeeds.
  const ClipboardWriter clipboard = [&](std::string_view text) -> Result<void> {
    copied.emplace_back(text);
    return {};
  };
  // With no history any index is not found; with three entries, index 3 is one past the end.
  EXPECT_EQ(copy_history_entry(0, clipboard).error(), "dictée introuvable");
  data.write("history.json", entries_file(3, 100));
  EXPECT_EQ(copy_history_entry(3, clipboard).error(), "dictée introuvable");
  ASSERT_TRUE(copy_history_entry(2, clipboard).has_value());
  ASSERT_TRUE(copy_history_entry(0, clipboard).has_value());
  // Indexes count from the newest, so 2 is t2 and 0 is t0.
  EXPECT_EQ(copied, (std::vector<std::string>{"t2", "t0"}));

  const ClipboardWriter broken = [](std::string_view) -> Result<void> {
    return fail("clipboard unavailable");
  };
  // The clipboard's failure text comes back unchanged.
  EXPECT_EQ(copy_history_entry(0, broken).error(), "clipboard unavailable");
}

// Two dictations ending together: each adds its entry and counts its usage.
TEST_F(HistoryTest, DictationsEndingAtOnceAreAllKept) {
  // Two threads of ten make twenty entries, which fits the cap, so trimming drops none and each
  // text must appear exactly once.
  constexpr int per_thread = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
        add_history_entry(text, 1000);
        record_usage(DictationMode::transcribe, 1000, text);
      }
    });
  for (auto& thread : threads) thread.join();
  // With the clock fixed, every dictation falls in the first month of the usage record.
  EXPECT_EQ(load_usage().months.at(0).dictations, 2u * per_thread);
  const auto entries = load_history();
  ASSERT_EQ(entries.size(), 2u * per_thread);
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < per_thread; ++i) {
      const std::string text = "t" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                              [&](const Entry& e) { return e.text == text; }),
                1)
          << text;
    }
}

}  // namespace
}  // namespace tellowisp
