#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_store_memory.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv::testing {

// One event that native code emitted towards the page.
struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

struct ShownNotification {
  std::string title;
  std::string body;
};

// A Shell for tests: no window, no D-Bus. It records what product code asks of the desktop (events to the
// page, notifications, tray tooltip, opened URLs, exit requests) and owns a real Runtime and an in-memory
// CredentialStore, so commands, the poller and their tasks run for real.
//
// run_on_main: in MainThread::Inline mode (the default) a task runs at once on the calling thread; in
// MainThread::Queued mode it waits in a queue until the test calls drain_main(), which plays the main
// thread.
//
// Threads: every member may be called from any thread. The destructor first stops the command thread
// (a running sync command finishes, queued ones are dropped), then the Runtime (queued tasks are
// dropped), so no task outlives the recorded state it writes to.
class FakeShell : public platform::Shell {
 public:
  enum class MainThread { Inline, Queued };

  explicit FakeShell(MainThread main = MainThread::Inline);
  ~FakeShell() override;
  FakeShell(const FakeShell&) = delete;
  FakeShell& operator=(const FakeShell&) = delete;

  platform::Runtime& runtime() override { return *runtime_; }
  platform::CredentialStore& credentials() override { return *credentials_; }
  // The same store with its test controls (injected failures, entry count).
  platform::MemoryCredentialStore& memory_credentials() { return *credentials_; }
  void run_on_main(std::function<void()> task) override;
  Result<void, std::string> show_notification(std::string_view title, std::string_view body) override;
  bool is_main_window_visible() override;
  void show_main_window() override;
  void set_tray_tooltip(std::string_view text) override;
  // Like the desktop shell: only http, https and mailto addresses are opened (recorded); others are refused.
  Result<void, std::string> open_url(std::string_view url) override;
  void request_exit(std::optional<int> code) override;
  // Records the request; there is no web engine.
  Result<void, std::string> clear_website_data() override;

  // ---- what the test reads and sets ----

  // Events delivered to the page, in emission order.
  std::vector<EmittedEvent> emitted() const;
  // The emitted events of one name, in order.
  std::vector<nlohmann::json> emitted_payloads(std::string_view name) const;
  // Waits until at least `count` events named `name` were emitted; answers whether that happened in time.
  bool wait_for_event(std::string_view name, std::size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  std::vector<ShownNotification> notifications() const;
  // Makes the following show_notification calls fail with `text` (nullopt: succeed again).
  void fail_notifications(std::optional<std::string> text);

  std::optional<std::string> tray_tooltip() const;  // nullopt until product code set one
  void set_main_window_visible(bool visible);
  int show_main_window_calls() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::optional<int>> exit_requests() const;
  int website_data_clears() const;

  // Runs the queued main-thread tasks (including tasks they queue) until the queue is empty; answers how
  // many ran. In Inline mode there is never anything to run.
  std::size_t drain_main();

  // Simulates the page calling command `name` with `payload` the way the desktop shell does
  // (commands::route_invocation: an unknown name is rejected with the not-found text), and waits up
  // to `timeout` for the answer. nullopt when none came in time (every call must be answered once).
  std::optional<Result<nlohmann::ordered_json, std::string>> call(
      std::string name, nlohmann::json payload = nlohmann::json::object(),
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same with any payload, a raw byte body included; answers at once. `on_answer` runs on the
  // thread that answers (the command thread, a pool thread, or this one for an unknown name).
  void call_async(std::string name, std::variant<nlohmann::json, std::vector<std::uint8_t>> payload,
                  std::function<void(Result<nlohmann::ordered_json, std::string>)> on_answer);

 protected:
  void deliver_to_page(std::string_view name, const nlohmann::json& payload) override;

 private:
  MainThread main_mode_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;        // signalled on every recorded event
  std::vector<EmittedEvent> emitted_;              // guarded by mu_
  std::vector<ShownNotification> notifications_;   // guarded by mu_
  std::optional<std::string> notification_error_;  // guarded by mu_
  std::optional<std::string> tray_tooltip_;        // guarded by mu_
  bool window_visible_ = true;                     // guarded by mu_
  int show_window_calls_ = 0;                      // guarded by mu_
  std::vector<std::string> opened_urls_;           // guarded by mu_
  std::vector<std::optional<int>> exit_requests_;  // guarded by mu_
  int website_data_clears_ = 0;                    // guarded by mu_
  std::vector<std::function<void()>> main_queue_;  // guarded by mu_

  std::unique_ptr<platform::MemoryCredentialStore> credentials_;
  // Last member: destroyed first, so no task of the pool runs once the recorded state is gone.
  std::unique_ptr<platform::Runtime> runtime_;
};

}  // namespace dorv::testing
