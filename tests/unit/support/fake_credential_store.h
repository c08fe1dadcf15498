#pragma once

// A credential store in memory whose calls can be made to wait, as a locked keyring's do while
// its prompt is up, or to refuse. It counts the calls that could have put up a prompt and how
// many of them ran at once.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "records/api_key.h"

namespace tellowisp::testing_support {

class FakeCredentialStore final : public CredentialStore {
 public:
  // Calls that may prompt wait until release() (or until their stop is requested: the prompt
  // withdrawn). While held, the item counts as locked.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // remove() leaves the item and fails with `failure` (a locked item, a refusal).
  void refuse_removal(platform::StoreError failure) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(failure);
  }
  void put(std::optional<std::string> secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
  }
  std::optional<std::string> secret() const {
    std::lock_guard lock(mutex_);
    return secret_;
  }

  int prompting_calls() const {
    std::lock_guard lock(mutex_);
    return prompting_calls_;
  }
  int most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_at_once_;
  }
  int withdrawn() const {
    std::lock_guard lock(mutex_);
    return withdrawn_;
  }
  // Waits until `n` calls that may prompt have begun.
  bool wait_for_prompting_calls(int n, std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return prompting_calls_ >= n; });
  }

  platform::StoreResult<std::string> read(const KeyEntry&, platform::Unlock unlock,
                                          std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    if (unlock == platform::Unlock::never) {
      if (held_ && secret_) return std::unexpected(locked());
    } else if (!wait_turn(lock, stop)) {
      return std::unexpected(withdrawn_text());
    }
    if (!secret_) return std::unexpected(platform::StoreError{platform::StoreFailure::no_entry, "none"});
    return *secret_;
  }
  platform::StoreResult<void> write(const KeyEntry&, std::string_view secret,
                                    std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    if (!wait_turn(lock, stop)) return std::unexpected(withdrawn_text());
    secret_ = std::string(secret);
    return {};
  }
  platform::StoreResult<void> remove(const KeyEntry&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    if (!wait_turn(lock, stop)) return std::unexpected(withdrawn_text());
    if (refusal_) return std::unexpected(*refusal_);
    if (!secret_) return std::unexpected(platform::StoreError{platform::StoreFailure::no_entry, "none"});
    secret_.reset();
    return {};
  }

 private:
  static platform::StoreError locked() {
    return {platform::StoreFailure::locked,
            "Couldn't access platform secure storage: the item is locked"};
  }
  static platform::StoreError withdrawn_text() {
    return {platform::StoreFailure::no_access,
            "Couldn't access platform secure storage: the prompt was dismissed"};
  }

  // Counts the call, then waits while held; false when its stop came first.
  bool wait_turn(std::unique_lock<std::mutex>& lock, const std::stop_token& stop) {
    ++prompting_calls_;
    most_at_once_ = std::max(most_at_once_, ++at_once_);
    changed_.notify_all();
    const bool released = changed_.wait(lock, stop, [&] { return !held_; });
    --at_once_;
    if (!released) ++withdrawn_;
    return released;
  }

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool held_ = false;
  std::optional<std::string> secret_;
  std::optional<platform::StoreError> refusal_;
  int prompting_calls_ = 0;
  int at_once_ = 0;
  int most_at_once_ = 0;
  int withdrawn_ = 0;
};

// The fake in place for as long as this lives, with short limits so that tests do not wait.
class ScopedFakeStore {
 public:
  explicit ScopedFakeStore(KeyStoreLimits limits = {std::chrono::milliseconds(300),
                                                    std::chrono::milliseconds(300),
                                                    std::chrono::seconds(20)})
      : store(std::make_shared<FakeCredentialStore>()) {
    use_credential_store(store, limits);
  }
  ~ScopedFakeStore() {
    store->release();  // a read still waiting ends
    use_credential_store(nullptr);
  }
  ScopedFakeStore(const ScopedFakeStore&) = delete;
  ScopedFakeStore& operator=(const ScopedFakeStore&) = delete;

  std::shared_ptr<FakeCredentialStore> store;
};

}  // namespace tellowisp::testing_support
