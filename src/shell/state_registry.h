#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace tellowisp::shell {

// Managed state, reached by type from any handler on any thread. At most one value of each
// type; a value, once placed, lives (at the same address) as long as the registry.
class StateRegistry {
 public:
  // Places a T built from `args`. False (and nothing changes) when a T is already there.
  template <typename T, typename... Args>
  bool manage(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return false;
    it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return true;
  }

  // The T placed, or null.
  template <typename T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // The T placed; a missing one is a programming error and ends the process.
  template <typename T>
  T& get() const {
    if (T* value = try_get<T>()) return *value;
    std::abort();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tellowisp::shell
