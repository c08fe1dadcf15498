#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tellowisp::shell {

using ResourceId = std::uint32_t;

// Native objects that pages refer to by number (an update handle's `rid`). Any thread.
class ResourceTable {
 public:
  template <typename T>
  ResourceId add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    ResourceId id = next_++;
    items_[id] = std::move(value);
    return id;
  }
  // The value of `id` when it holds a T... the caller knows the type it stored under the id.
  template <typename T>
  std::shared_ptr<T> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  bool remove(ResourceId id) {
    std::lock_guard lock(mutex_);
    return items_.erase(id) > 0;
  }

 private:
  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::unordered_map<ResourceId, std::shared_ptr<void>> items_;
};

}  // namespace tellowisp::shell
