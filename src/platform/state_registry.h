#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace dorv::platform {

// Shared state objects looked up by their type, as commands declare them (DbState, ServerState, TokenMap...).
// Threads: any; one mutex guards the map. Objects are shared_ptr so a lookup outlives a later replacement.
class StateRegistry {
 public:
  // Registers `object` as the one instance of T; a second registration of T replaces the first.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mu_);
    objects_[std::type_index(typeid(T))] = std::move(object);
  }

  // Answers the registered T, or nullptr when none is registered yet.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> objects_;  // guarded by mu_
};

}  // namespace dorv::platform
