/*
 * Builds the application context on a thread of its own with an 8 MiB stack. The body's result
 * lands in a ContextJob on the caller's stack, and the caller joins the thread before reading it.
 * Every failure ends the process instead of returning.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace tellowisp::shell {

namespace {

// Shared by the two threads without a lock; pthread_join orders the worker's write before the
// caller's read.
struct ContextJob {
  std::function<Result<Context>()> body;
  std::optional<Result<Context>> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaves result empty, which the caller reports as "no context".
  try {
    job->result.emplace(job->body());
  } catch (...) {
    // Left empty: the joining thread reports the failure.
  }
  return nullptr;
}

[[noreturn]] void fatal(const char* what, int error) {
  std::fprintf(stderr, "%s: %s (os error %d)\n", what, std::strerror(error), error);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

Context create_context_on_large_stack(std::function<Result<Context>()> body) {
  constexpr size_t kStack = 8 * 1024 * 1024;
  ContextJob job{std::move(body), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (int e = pthread_attr_setstacksize(&attr, kStack); e != 0)
    fatal("unable to create thread with 8MiB stack", e);
  pthread_t thread;
  if (int e = pthread_create(&thread, &attr, context_thread_main, &job); e != 0)
    fatal("unable to create thread with 8MiB stack", e);
  pthread_attr_destroy(&attr);
  pthread_setname_np(thread, "app-context");  // at most 15 characters
  pthread_join(thread, nullptr);
  // An empty result means the body threw; a present but failed result carries the body's error
  // text. _Exit skips atexit handlers and static destructors.
  if (!job.result || !*job.result) {
    std::string why = job.result ? job.result->error() : std::string("no context");
    std::fprintf(stderr, "failed to create the generated application context: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(**job.result);
}

}  // namespace tellowisp::shell
