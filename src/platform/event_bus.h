#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dorv::platform {

// Where an event was emitted. Native listeners (oauth:complete, deep links) act only on events that
// native code or the operating system emitted; an emit from the page never reaches them.
enum class EventOrigin { Native, Page };

using ListenerId = std::uint64_t;
using NativeListener = std::function<void(const nlohmann::json& payload)>;

// Event names are lower case: letters, digits, '-', '/', ':' and '_' (the shell's own names such as
// "deep-link://new-url" use '/').
bool is_valid_event_name(std::string_view name);

// Fan-out of events to the program's own (native) listeners.
// Threads: any. Listeners run on the emitting thread, outside the bus's lock, so a listener may
// emit or unlisten without deadlock.
class EventBus {
 public:
  EventBus();
  ~EventBus();
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  ListenerId listen(std::string name, NativeListener listener);
  void unlisten(ListenerId id);

  // Calls every native listener of `name` when `origin` is Native; does nothing for Page.
  void dispatch(std::string_view name, const nlohmann::json& payload, EventOrigin origin);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorv::platform
