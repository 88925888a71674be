/*
 * Listeners are kept in registration order in a list guarded by a mutex. dispatch copies the
 * matching ones under the lock and calls them after releasing it, so a listener may itself call
 * listen, unlisten or dispatch without deadlock.
 */
#include "platform/event_bus.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace dorv::platform {

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

struct EventBus::Impl {
  struct Entry {
    ListenerId id;
    std::string name;
    // Shared, so that a listener removed while a dispatch is running stays alive until that
    // dispatch has called it.
    std::shared_ptr<NativeListener> listener;
  };
  std::mutex mu;
  ListenerId next_id = 1;      // guarded by mu
  std::vector<Entry> entries;  // guarded by mu
};

EventBus::EventBus() : impl_(std::make_unique<Impl>()) {}
EventBus::~EventBus() = default;

ListenerId EventBus::listen(std::string name, NativeListener listener) {
  std::lock_guard lock(impl_->mu);
  ListenerId id = impl_->next_id++;
  impl_->entries.push_back({id, std::move(name), std::make_shared<NativeListener>(std::move(listener))});
  return id;
}

// A dispatch that has already taken its copy may still call the listener after this returns.
void EventBus::unlisten(ListenerId id) {
  std::lock_guard lock(impl_->mu);
  std::erase_if(impl_->entries, [id](const Impl::Entry& e) { return e.id == id; });
}

void EventBus::dispatch(std::string_view name, const nlohmann::json& payload, EventOrigin origin) {
  if (origin != EventOrigin::Native) return;
  std::vector<std::shared_ptr<NativeListener>> targets;
  {
    std::lock_guard lock(impl_->mu);
    for (const auto& e : impl_->entries)
      if (e.name == name) targets.push_back(e.listener);
  }
  for (const auto& listener : targets) (*listener)(payload);
}

}  // namespace dorv::platform
