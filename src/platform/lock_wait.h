#pragma once

// Waiting for a lock file's lock in the system's own queue of waiters, with a limit that the
// system's waiting call does not have. Polling without waiting lost the lock, more often than
// not on a busy machine, to a process that took it again between two tries; a waiting call is
// woken as the lock is freed. It runs on a thread of its own, so that the caller can stop
// waiting: a waiter given up on stays in the queue and gives the lock back at once when it
// comes, unless a later request for the same lock file has taken the waiter over meanwhile,
// so that a lock file never has more than one such thread however long its lock is kept.
// Shared by the Linux (flock) and Windows (LockFileEx) record storage.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tellowisp::platform::lock_wait {

// What the system offers for the lock of one lock file's handle. Error codes are the system's
// (errno, GetLastError), 0 for success.
struct System {
  int (*open)(const std::filesystem::path& lock_path, intptr_t& handle);
  int (*try_take)(intptr_t handle);  // busy_code when another process holds the lock
  int (*take)(intptr_t handle);      // waits for as long as the lock is held
  void (*close)(intptr_t handle);    // which frees the lock
  int busy_code;
  int no_thread_code;  // the error given when no waiting thread can be started
  uint64_t (*process_id)();
};

// The handle, once locked; none, with error 0, when the lock was still held after the
// patience; none with the system's error code when it could not be locked at all.
struct Outcome {
  std::optional<intptr_t> handle;
  int error = 0;
};

namespace detail {

struct Waiter {
  intptr_t handle;
  uint64_t process;  // a forked child has the handle, but not the thread waiting with it
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;  // the waiting call returned
  bool wanted = true;     // a request waits for it; otherwise the lock goes back at once
  int error = 0;
};

inline std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The waiters given up on, by lock file. Never destroyed, so that a save on a worker thread
// while the process ends does not meet a destroyed map.
inline std::map<std::filesystem::path, std::shared_ptr<Waiter>>& registry() {
  static auto* waiters = new std::map<std::filesystem::path, std::shared_ptr<Waiter>>;
  return *waiters;
}

// The waiter an earlier request gave up on, still waiting, now wanted again; or none.
inline std::shared_ptr<Waiter> take_over(const std::filesystem::path& lock_path,
                                         const System& system) {
  std::lock_guard guard(registry_mutex());
  auto it = registry().find(lock_path);
  if (it == registry().end()) return nullptr;
  std::shared_ptr<Waiter> waiter = it->second;
  if (waiter->process != system.process_id()) {
    // Made before a fork: no thread waits with this copy of the handle, which would keep
    // the lock held for the parent once its own waiter gets it.
    registry().erase(it);
    system.close(waiter->handle);
    return nullptr;
  }
  std::lock_guard lock(waiter->mutex);
  if (waiter->finished) {  // its lock came and went back
    registry().erase(it);
    return nullptr;
  }
  waiter->wanted = true;
  return waiter;
}

inline void forget(const std::filesystem::path& lock_path, const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard guard(registry_mutex());
  auto it = registry().find(lock_path);
  if (it != registry().end() && it->second == waiter) registry().erase(it);
}

inline std::shared_ptr<Waiter> start(const std::filesystem::path& lock_path, intptr_t handle,
                                     const System& system) {
  auto waiter = std::make_shared<Waiter>();
  waiter->handle = handle;
  waiter->process = system.process_id();
  try {
    std::thread([waiter, take = system.take, close = system.close] {
      const int error = take(waiter->handle);
      std::lock_guard lock(waiter->mutex);
      waiter->finished = true;
      waiter->error = error;
      if (!waiter->wanted)
        close(waiter->handle);
      else
        waiter->finished_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::lock_guard guard(registry_mutex());
  registry()[lock_path] = waiter;
  return waiter;
}

}  // namespace detail

// Takes the lock of the lock file (opened, and created when missing, by `system.open`),
// waiting at most `patience` for another process that holds it.
inline Outcome take_lock(const std::filesystem::path& lock_path, std::chrono::milliseconds patience,
                         const System& system) {
  std::shared_ptr<detail::Waiter> waiter = detail::take_over(lock_path, system);
  if (!waiter) {
    intptr_t handle = -1;
    if (const int error = system.open(lock_path, handle); error != 0) return {{}, error};
    const int tried = system.try_take(handle);
    if (tried == 0) return {handle, 0};
    if (tried != system.busy_code || !(waiter = detail::start(lock_path, handle, system))) {
      system.close(handle);
      return {{}, tried != system.busy_code ? tried : system.no_thread_code};
    }
  }
  std::unique_lock lock(waiter->mutex);
  if (!waiter->finished_cv.wait_for(lock, patience, [&] { return waiter->finished; })) {
    waiter->wanted = false;  // it stays in the queue, for the next request to take over
    return {};
  }
  lock.unlock();
  detail::forget(lock_path, waiter);
  if (waiter->error != 0) {
    system.close(waiter->handle);
    return {{}, waiter->error};
  }
  return {waiter->handle, 0};
}

}  // namespace tellowisp::platform::lock_wait
