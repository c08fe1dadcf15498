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
#include "two_writers.h"

namespace tellowisp {
namespace {

using namespace testing_support;

constexpr int kDictations = 500;

// Ends its dictations once the parent opens the gate.
[[noreturn]] void dictate(int process, int gate) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  char go;
  if (read(gate, &go, 1) != 1) _exit(2);
  end_dictations(process, kDictations);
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

  expect_both_kept(kDictations);
}

}  // namespace
}  // namespace tellowisp
