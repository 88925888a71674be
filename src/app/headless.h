#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/run.h"
#include "platform/credential_store.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv::app {

// A shell without a window: the loopback server, the run time and the services run, and nothing is
// shown. SIGINT and SIGTERM act as Quit (an exit request with code 0). There is no page attached, so
// events to the page go nowhere; notifications and opening URLs answer that they are not available.
// Threads: every Shell member may be called from any thread; run_event_loop runs on the main thread.
class HeadlessShell : public platform::Shell {
 public:
  explicit HeadlessShell(std::unique_ptr<platform::CredentialStore> credentials);
  ~HeadlessShell() override;

  platform::Runtime& runtime() override { return *runtime_; }
  platform::CredentialStore& credentials() override { return *credentials_; }
  void run_on_main(std::function<void()> task) override;
  Result<void, std::string> show_notification(std::string_view title, std::string_view body) override;
  bool is_main_window_visible() override { return false; }
  void show_main_window() override {}
  void set_tray_tooltip(std::string_view) override {}
  Result<void, std::string> open_url(std::string_view url) override;
  void request_exit(std::optional<int> code) override;

  // Plays the main thread until an exit request is let through; answers its code.
  int loop(desktop::ShellHandlers& handlers);

 protected:
  void deliver_to_page(std::string_view, const nlohmann::json&) override {}

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;        // guarded by mu_
  std::deque<std::optional<int>> exit_requests_;   // guarded by mu_
  std::unique_ptr<platform::CredentialStore> credentials_;
  std::unique_ptr<platform::Runtime> runtime_;  // last: stopped first
};

class HeadlessHost : public desktop::ShellHost {
 public:
  // `credentials` may be null: the credential store then answers that it is not available.
  explicit HeadlessHost(std::unique_ptr<platform::CredentialStore> credentials = nullptr);
  ~HeadlessHost() override;
  platform::Shell& shell() override { return *shell_; }
  void add_plugin(desktop::Plugin) override {}
  std::optional<std::filesystem::path> resource_dir() override;
  int run_event_loop(const config::AppContext& context, desktop::ShellHandlers handlers) override;

 private:
  std::shared_ptr<HeadlessShell> shell_;  // shared with the thread that turns signals into Quit
};

}  // namespace dorv::app
