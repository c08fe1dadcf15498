#pragma once

// Two processes ending dictations into one data folder at once, on Linux and under Wine: what
// each of them does, and what the records must hold afterwards.

#include <gtest/gtest.h>

#include <string>

#include "records/history.h"
#include "records/usage.h"

namespace tellowisp::testing_support {

inline std::string dictation_text(int process, int i) {
  return "p" + std::to_string(process) + " " + std::to_string(i);
}

// Ends `count` dictations as the core does: a history entry, then the usage totals.
inline void end_dictations(int process, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string text = dictation_text(process, i);
    add_history_entry(text, 1000);
    record_usage(DictationMode::transcribe, 1000, text);
  }
}

// Every dictation of both processes counted, and the history holding the 20 latest of both:
// each process's own last entries, newest first, none missing.
inline void expect_both_kept(int count) {
  const Usage usage = load_usage();
  ASSERT_EQ(usage.months.size(), 1u);
  EXPECT_EQ(usage.months[0].dictations, 2u * count);
  EXPECT_EQ(usage.months[0].spoken_ms, 2u * count * 1000);
  EXPECT_EQ(usage.months[0].words, 2u * 2 * count);

  const auto entries = load_history();
  ASSERT_EQ(entries.size(), 20u);
  int next[2] = {count - 1, count - 1};
  for (const auto& entry : entries) {
    const int process = entry.text.starts_with("p1 ") ? 1 : 0;
    EXPECT_EQ(entry.text, dictation_text(process, next[process]))
        << "an entry lost or out of order";
    --next[process];
  }
}

}  // namespace tellowisp::testing_support
