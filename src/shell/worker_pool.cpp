/*
 * Runs submitted tasks on detached threads that each hold a copy of the shared queue pointer, so
 * the queue outlives the pool for threads still waiting. Destruction sets stopping and wakes every
 * thread.
 */
#include "shell/worker_pool.h"

#include "shell/guarded.h"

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
      // Checked before the queue, so tasks still queued at destruction never run.
      if (queue->stopping) return;
      task = std::move(queue->tasks.front());
      queue->tasks.pop_front();
    }
    // A task's failure must not take the pool's thread with it.
    run_guarded("worker task", task);
  }
}

}  // namespace tellowisp::shell
