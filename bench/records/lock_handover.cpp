// How a record's lock passes from another process to a waiting save. The other process holds
// the lock of settings.json for 50 ms at a time and frees it for a short gap before taking it
// again, as a second instance saving in a loop does; the program's own lock (RecordLock, with
// its 3 s patience) is asked for at a random moment of a hold. Prints, for each gap: how many
// requests got the lock at the first gap, how many later, how many gave up, and the waits.
//
//   bench_records_lock_handover [requests per gap]

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "records/record_file.h"

using namespace tellowisp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kHold = std::chrono::milliseconds(50);

// Holds the lock file's lock for kHold, frees it for `gap`, and again, until killed.
pid_t start_neighbour(const std::filesystem::path& lock_path, std::chrono::microseconds gap) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) _exit(2);
  for (;;) {
    if (flock(fd, LOCK_EX) != 0) _exit(2);
    std::this_thread::sleep_for(kHold);
    flock(fd, LOCK_UN);
    std::this_thread::sleep_for(gap);
  }
}

void run(std::chrono::microseconds gap, int requests) {
  const auto folder = data_folder();
  std::filesystem::create_directories(*folder);
  const pid_t neighbour = start_neighbour(*folder / ".settings.json.lock", gap);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::mt19937 random(7);
  int first_gap = 0, later = 0, gave_up = 0;
  std::vector<double> waits;
  for (int i = 0; i < requests; ++i) {
    // A random moment, most likely inside one of the neighbour's holds.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50'000));
    const auto asked = Clock::now();
    RecordLock lock("settings.json");
    const std::chrono::duration<double, std::milli> waited = Clock::now() - asked;
    if (!lock.held()) {
      ++gave_up;
      continue;
    }
    waits.push_back(waited.count());
    // Within one hold of the neighbour: it was the first gap.
    (waited < kHold + std::chrono::milliseconds(5) ? first_gap : later)++;
  }
  kill(neighbour, SIGKILL);
  waitpid(neighbour, nullptr, 0);
  std::sort(waits.begin(), waits.end());
  const auto at = [&](double q) {
    return waits.empty() ? 0.0 : waits[static_cast<size_t>(q * (waits.size() - 1))];
  };
  std::printf(
      "gap %5.1f ms: %3d of %d at the first gap, %3d later, %3d gave up; wait median %.1f ms, "
      "90%% %.1f ms, max %.1f ms\n",
      gap.count() / 1000.0, first_gap, requests, later, gave_up, at(0.5), at(0.9), at(1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 40;
  char root[] = "/tmp/tellowisp-lock-handover.XXXXXX";
  if (!mkdtemp(root)) return 1;
  setenv("XDG_CONFIG_HOME", root, 1);
  for (auto gap : {std::chrono::microseconds(200), std::chrono::microseconds(500),
                   std::chrono::microseconds(2000)})
    run(gap, requests);
  std::filesystem::remove_all(root);
  return 0;
}
