// The record lock across processes: two processes that count dictations into the same data
// folder at once lose none of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_folder.h"
#include "records/history.h"
#include "records/usage.h"

namespace tellowisp {
namespace {

using testing_support::TempDataFolder;

constexpr int kDictations = 500;

std::string entry_text(int process, int i) {
  return "p" + std::to_string(process) + " " + std::to_string(i);
}

// Ends a dictation as the core does, kDictations times, once the parent opens the gate.
[[noreturn]] void dictate(int process, int gate) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  char go;
  if (read(gate, &go, 1) != 1) _exit(2);
  for (int i = 0; i < kDictations; ++i) {
    const std::string text = entry_text(process, i);
    add_history_entry(text, 1000);
    record_usage(DictationMode::transcribe, 1000, text);
  }
  _exit(0);
}

TEST(RecordLock, TwoProcessesCountingAtOnceLoseNothing) {
  TempDataFolder data;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) dictate(process, gate[0]);
    children.push_back(pid);
  }
  // Both start together.
  ASSERT_EQ(write(gate[1], "gg", 2), 2);
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const Usage usage = load_usage();
  ASSERT_EQ(usage.months.size(), 1u);
  EXPECT_EQ(usage.months[0].dictations, 2u * kDictations);
  EXPECT_EQ(usage.months[0].spoken_ms, 2u * kDictations * 1000);
  EXPECT_EQ(usage.months[0].words, 2u * 2 * kDictations);

  // The 20 latest of both: each process's own last entries, newest first, none missing.
  const auto entries = load_history();
  ASSERT_EQ(entries.size(), 20u);
  int next[2] = {kDictations - 1, kDictations - 1};
  for (const auto& entry : entries) {
    const int process = entry.text.starts_with("p1 ") ? 1 : 0;
    EXPECT_EQ(entry.text, entry_text(process, next[process])) << "an entry lost or out of order";
    --next[process];
  }
}

}  // namespace
}  // namespace tellowisp
