#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tellowisp::shell {

// A few threads that run submitted tasks in order of submission. Tasks do short work only:
// network waits belong to the HTTP client and delays to the main loop's timers, so that no
// task queues behind a wait. Threads are detached at destruction, so a task
// still running when the program ends is simply cut off with the process.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = 4);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  static void work(std::shared_ptr<Queue> queue);
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace tellowisp::shell
