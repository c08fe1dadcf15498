// Kills a process in the middle of saving settings.json, again and again, and counts how often
// the file it leaves cannot be read back: once for a save that truncates and rewrites the file in
// place, once for the program's save (temporary file, flush, rename). Also times both saves.
//
//   bench_records_interrupted_save [rounds]

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "json/record.h"
#include "records/record_file.h"
#include "records/settings.h"

using namespace tellowisp;

namespace {

// O_TRUNC empties the file at open, so a kill before the last write leaves it empty or cut short;
// the loop resumes after short writes and stops on an error or a zero write.
void save_in_place(const Settings& s) {
  std::string text = json::to_pretty(s);
  auto path = settings_path();
  std::filesystem::create_directories(path->parent_path());
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return;
  for (size_t off = 0; off < text.size();) {
    ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

void save_atomic(const Settings& s) { (void)save_settings(s); }

struct Figures {
  int rounds = 0;
  int unreadable = 0;
  double mean_save_ms = 0;
};

// Saves once so a file exists, times 20 alternating saves for the mean, then forks a saving child
// each round and kills it at a random moment.
Figures run(const std::function<void(const Settings&)>& save, int rounds) {
  Settings small = default_settings();
  Settings large = default_settings();
  // 256 KiB in one field makes the large save long enough to be caught part way.
  large.mic_device_id = std::string(256 * 1024, 'm');
  save(small);

  Figures f;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) save(i % 2 ? small : large);
  f.mean_save_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 20;

  // A fixed seed gives both methods the same kill delays, each 0-3999 µs.
  std::mt19937 random(2024);
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      // The child dies with the parent and saves alternately for up to 10 s, so each kill lands
      // during its saving.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (int i = 0; std::chrono::steady_clock::now() < stop; ++i) save(i % 2 ? small : large);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ++f.rounds;
    std::ifstream in(*settings_path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto read = json::from_text<Settings>(text.str());
    // Counted unreadable when the file can't be opened, fails to parse, or parses to neither of
    // the two saved values.
    if (!in || !read || (*read != small && *read != large)) ++f.unreadable;
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // mkdtemp rewrites the XXXXXX in place, which root.data() allows since C++17.
  std::string root = (std::filesystem::temp_directory_path() / "tellowisp-bench.XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);

  struct {
    const char* name;
    void (*save)(const Settings&);
  } methods[] = {{"in place (truncate, write)", save_in_place},
                 {"atomic (temporary, fsync, rename)", save_atomic}};
  for (const auto& m : methods) {
    // Each method starts without the previous method's file.
    std::filesystem::remove_all(std::filesystem::path(root) / "tellowisp");
    Figures f = run(m.save, rounds);
    // The percentage is 0 when no round ran, rather than a division by zero.
    std::printf("%-34s %4d interrupted saves, %4d unreadable afterwards (%5.1f%%); %.2f ms per save\n",
                m.name, f.rounds, f.unreadable, f.rounds ? 100.0 * f.unreadable / f.rounds : 0.0,
                f.mean_save_ms);
  }
  std::filesystem::remove_all(root);
  return 0;
}
