#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace dorv::platform {

// Shared state objects looked up by their type, as commands declare them (DbState, ServerState, TokenMap...).
// Threads: any; one mutex guards the map. Objects are shared_ptr so a lookup outlives a later replacement.
// Objects are keyed by the type of their shared_ptr, so code that only sees a forward declaration of T
// (the dispatcher) can look T up.
class StateRegistry {
 public:
  // Registers `object` as the one instance of T; a second registration of T replaces the first.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mu_);
    objects_[key<T>()] = std::move(object);
  }

  // Answers the registered T, or nullptr when none is registered yet.
  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mu_);
    auto it = objects_.find(key<T>());
    if (it == objects_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // Answers the registered T; when there is none, registers make() first. Atomic: concurrent callers
  // all get the same object. make() runs under the registry's lock and must not use the registry.
  template <class T, class Make>
  std::shared_ptr<T> find_or_manage(Make make) {
    std::lock_guard lock(mu_);
    auto it = objects_.find(key<T>());
    if (it != objects_.end()) return std::any_cast<std::shared_ptr<T>>(it->second);
    std::shared_ptr<T> object = make();
    objects_[key<T>()] = object;
    return object;
  }

 private:
  template <class T>
  static std::type_index key() {
    return std::type_index(typeid(std::shared_ptr<T>));
  }

  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::any> objects_;  // guarded by mu_
};

}  // namespace dorv::platform
