#pragma once

// Another process holding a record's lock: a child of its own that takes the flock of the lock
// file and keeps it until it is killed (or 10 s have passed, or the test process ends).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tellowisp::testing_support {

class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lock_path) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      sleep(10);
      _exit(0);
    }
    close(ready[1]);
    char c;
    held_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_;
  bool held_ = false;
};

}  // namespace tellowisp::testing_support
