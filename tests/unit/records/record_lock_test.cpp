// The record lock across processes: two processes that count dictations into the same data
// folder at once lose none of them, on a quiet machine and on one whose processors are all busy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data_folder.h"
#include "two_writers.h"

namespace tellowisp {
namespace {

using namespace testing_support;

constexpr int kDictations = 500;

// Ends its dictations once the parent opens the gate, its failure lines going to `log`.
[[noreturn]] void dictate(int process, int gate, const std::string& log) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
  char go;
  if (read(gate, &go, 1) != 1) _exit(2);
  end_dictations(process, kDictations);
  _exit(0);
}

// One busy loop per processor while it lives.
class CpuHog {
 public:
  CpuHog() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~CpuHog() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// The lines of a child's log that tell a lost save of `record`.
int lost_saves(const std::string& log, const std::string& record) {
  std::ifstream in(log);
  int lost = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("save failed: Le fichier " + record) != std::string::npos) ++lost;
  return lost;
}

void two_processes_count_at_once() {
  TempDataFolder data;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  std::vector<std::string> logs;
  for (int process = 0; process < 2; ++process) {
    logs.push_back((data.root() / ("stderr-" + std::to_string(process))).string());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) dictate(process, gate[0], logs.back());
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

  int history_lost = 0, usage_lost = 0;
  for (const std::string& log : logs) {
    history_lost += lost_saves(log, "history.json");
    usage_lost += lost_saves(log, "usage.json");
  }
  std::printf("lost to the other process's lock: %d of %d history entries, %d of %d counts\n",
              history_lost, 2 * kDictations, usage_lost, 2 * kDictations);
  EXPECT_EQ(history_lost, 0);
  EXPECT_EQ(usage_lost, 0);
  expect_both_kept(kDictations);
}

TEST(RecordLock, TwoProcessesCountingAtOnceLoseNothing) {
  two_processes_count_at_once();
}

TEST(RecordLock, TwoProcessesCountingAtOnceOnABusyMachineLoseNothing) {
  CpuHog hog;
  two_processes_count_at_once();
}

}  // namespace
}  // namespace tellowisp
