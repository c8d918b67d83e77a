#pragma once
// A registry of live objects keyed by the ids it hands out. Its lock is held for one lookup,
// insert or removal only; a replaced or removed object is released after the lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tv {

template <class T>
class IdRegistry {
 public:
  std::uint32_t next_id() { return counter_.fetch_add(1); }

  void insert(std::uint32_t id, std::shared_ptr<T> value) {
    std::shared_ptr<T> old;
    std::lock_guard lock(mu_);
    auto& slot = map_[id];
    old = std::move(slot);
    slot = std::move(value);
  }

  std::shared_ptr<T> remove(std::uint32_t id) {
    std::lock_guard lock(mu_);
    auto it = map_.find(id);
    if (it == map_.end()) return nullptr;
    auto out = std::move(it->second);
    map_.erase(it);
    return out;
  }

  std::shared_ptr<T> find(std::uint32_t id) const {
    std::lock_guard lock(mu_);
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return map_.size();
  }

 private:
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::shared_ptr<T>> map_;
  std::atomic<std::uint32_t> counter_{0};
};

}  // namespace tv
