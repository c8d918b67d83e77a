#pragma once
// Shared states: one value per process, registered once under its type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tv {

class StateRegistry {
 public:
  template <class T>
  void add(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.push_back(it->first);
  }

  // The registered state of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Types in the order of registration.
  std::vector<std::type_index> order() const {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

}  // namespace tv
