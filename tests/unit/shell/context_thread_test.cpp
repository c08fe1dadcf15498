/*
 * Checks that create_context_on_large_stack runs its builder on another thread with a stack of at
 * least 8 MiB and returns the built Context. It also checks that a failing or throwing builder
 * ends the process with code 101 and one stderr line, and that WorkerPool runs tasks side by side
 * and survives a task that throws.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "shell/context.h"
#include "shell/worker_pool.h"

namespace tellowisp::shell {
namespace {

TEST(ContextThread, BuildsOnALargeStackAndHandsTheContextBack) {
  std::thread::id body_thread;
  size_t stack = 0;
  Context context = create_context_on_large_stack([&]() -> Result<Context> {
    body_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    // pthread_getattr_np describes the running thread, so the size read is the one the builder's
    // thread actually got, not one that was merely requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    Context c;
    c.config.product_name = "built";
    return c;
  });
  EXPECT_EQ(context.config.product_name, "built");
  EXPECT_NE(body_thread, std::this_thread::get_id());
  // 8u * 1024 * 1024 is 8388608 bytes, the least stack the test accepts.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ContextThreadDeath, AFailureIsOneLineAndExitCode101) {
  EXPECT_EXIT(create_context_on_large_stack([]() -> Result<Context> { return fail("no assets"); }),
              ::testing::ExitedWithCode(101),
              "^failed to create the generated application context: no assets\n$");
  // A thrown int carries no message, so this pattern requires only the prefix and a single line
  // ending in a newline.
  EXPECT_EXIT(create_context_on_large_stack([]() -> Result<Context> { throw 1; }), ::testing::ExitedWithCode(101),
              "^failed to create the generated application context: [^\n]*\n$");
}

TEST(WorkerPool, RunsTasksBesideEachOther) {
  WorkerPool pool(3);
  // Three tasks that each wait for the others: only finishes when they run at the same time.
  std::atomic<int> arrived{0};
  std::promise<void> all;
  auto done = all.get_future();
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    pool.submit([&] {
      arrived++;
      while (arrived.load() < 3) std::this_thread::yield();
      if (++finished == 3) all.set_value();
    });
  // The ten-second wait bounds how long this check waits if the tasks never all run at the same
  // time.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(WorkerPool, AThrowingTaskLeavesThePoolWorking) {
  WorkerPool pool(1);
  // With one worker, the second task can only run if that same worker carried on after the first
  // task's exception.
  pool.submit([] { throw std::runtime_error("boom"); });
  std::promise<int> p;
  auto f = p.get_future();
  pool.submit([&] { p.set_value(7); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

}  // namespace
}  // namespace tellowisp::shell
