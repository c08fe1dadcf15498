#include "shell/worker_pool.h"

#include <cstdio>
#include <exception>

namespace tellowisp::shell {

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) std::thread(work, queue_).detach();
}

WorkerPool::~WorkerPool() {
  std::lock_guard lock(queue_->mutex);
  queue_->stopping = true;
  queue_->ready.notify_all();
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(queue_->mutex);
  queue_->tasks.push_back(std::move(task));
  queue_->ready.notify_one();
}

void WorkerPool::work(std::shared_ptr<Queue> queue) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue->mutex);
      queue->ready.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
      if (queue->stopping) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      // A task's failure must not take the pool's thread with it.
      std::fprintf(stderr, "worker task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "worker task failed\n");
    }
  }
}

}  // namespace tellowisp::shell
