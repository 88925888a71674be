#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/event_bus.h"
#include "platform/result.h"
#include "platform/state_registry.h"

namespace dorv::platform {

class CredentialStore;
class Runtime;

// The application shell as the product code sees it: shared state, events in both directions,
// the main window, tray, notifications and the run time. GtkShell implements it for the desktop,
// FakeShell (tests/support) records every call for tests. No product code includes GTK.
//
// Threads: every member may be called from any thread unless it says otherwise; implementations
// marshal window work to the main thread themselves.
class Shell {
 public:
  virtual ~Shell() = default;

  StateRegistry& states() { return states_; }
  EventBus& events() { return events_; }

  // Emits an event from native code: delivered to the page (in emission order, from the main thread)
  // and to native listeners of that name. Fails only for an invalid event name.
  Result<void, std::string> emit(std::string_view name, const nlohmann::json& payload);

  // Registers a native listener; see EventBus for which events reach it.
  ListenerId listen(std::string name, NativeListener listener) {
    return events_.listen(std::move(name), std::move(listener));
  }
  void unlisten(ListenerId id) { events_.unlisten(id); }

  virtual Runtime& runtime() = 0;
  virtual CredentialStore& credentials() = 0;

  // Runs `task` on the main (UI) thread, after the calls queued before it.
  virtual void run_on_main(std::function<void()> task) = 0;

  virtual Result<void, std::string> show_notification(std::string_view title, std::string_view body) = 0;
  virtual bool is_main_window_visible() = 0;
  virtual void show_main_window() = 0;
  virtual void set_tray_tooltip(std::string_view text) = 0;
  // Opens an http, https or mailto address in the user's default application; refuses other schemes.
  virtual Result<void, std::string> open_url(std::string_view url) = 0;
  // Asks the process to exit. A request without a code is refused (only Quit ends the program).
  virtual void request_exit(std::optional<int> code) = 0;
  // Clears what the window's web engine keeps for the page (caches, local and session storage, service
  // workers, cookies), in the engine's memory and in its files, and waits until the engine says it is done.
  // IndexedDB is the page's to delete, through its own connections: cleared under them, the engine could
  // store nothing more for the page until the next start. A shell without a web engine has nothing to
  // clear. Error: the engine's text, or that it did not answer in time. Threads: any but the main thread.
  virtual Result<void, std::string> clear_website_data() { return {}; }

 protected:
  // Hands one event to the page. Called by emit() for every valid event.
  virtual void deliver_to_page(std::string_view name, const nlohmann::json& payload) = 0;

 private:
  StateRegistry states_;
  EventBus events_;
};

}  // namespace dorv::platform
