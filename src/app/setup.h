#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/runtime.h"

#include "platform/result.h"

namespace dorv::platform {
class Shell;
class SyncTrigger;
}  // namespace dorv::platform
namespace dorv::db {
class DbState;
}
namespace dorv::sync {
class KeychainTokenStore;
}

// The desktop half of the set-up step: what follows the loopback server's start.
namespace dorv::app {

struct SetupInputs;  // app/run.h

// What the account start-up hands back to the set-up step (for the poller).
struct AccountStartup {
  std::shared_ptr<db::DbState> db;
  std::shared_ptr<sync::KeychainTokenStore> accounts;
};

// The notice shown when the keyring cannot be read at start.
inline constexpr const char* kUnlockKeyringNotice =
    "Your keyring is locked or unavailable. Unlock it so that Dorv can load your accounts.";

// The account start-up, in order: reads "primary-email"; opens the encrypted database for it, or,
// without a primary account or when the open fails, a migrated in-memory database (announcing
// app:first-launch after `first_launch_delay` when there is no primary account); registers DbState;
// loads the registry, copying it to the credential store or recovering it from there when the database
// lost it; seeds and registers the TokenMap; emits accounts:ready with the number of accounts; creates
// the shared account store; subscribes the oauth:complete handler; makes sure sync_kv exists.
// A keyring that cannot be read (locked, unreachable) is not "no primary account": no first launch is
// announced, the notice kUnlockKeyringNotice is shown, the start goes on in memory with no accounts, and
// the keyring is asked again every `keyring_retry` until it answers; then the accounts load as above
// (the database swapped in, accounts:ready emitted again, the poller woken). An in-memory database that
// cannot be opened is fatal ("in-memory DB"). Main thread.
AccountStartup init_accounts(platform::Shell& shell, std::shared_ptr<platform::SyncTrigger> sync_trigger,
                             std::chrono::milliseconds first_launch_delay = std::chrono::seconds(2),
                             std::chrono::milliseconds keyring_retry = std::chrono::seconds(5));

// Steps 6 to 9 of the set-up step, in order: the application menu and the main window on
// "http://127.0.0.1:{port}/app" (the menu is given to the first window only), the database and the
// accounts, the tray icon. Without a desktop (a headless start) the window, menu and tray are skipped.
// A window that cannot be created is fatal ("failed to create main window"); a tray that cannot be
// built is the step's error. Main thread.
Result<AccountStartup, std::string> setup_window_accounts_tray(platform::Shell& shell, const SetupInputs& inputs,
                                                               std::uint16_t port);

// The background poller's thread, registered as shared state so that the shell's owner can stop it
// before the shell goes away. stop() cancels the poller's token and waits for the loop to end (a
// provider request in flight ends at its time-out). Threads: any; stop() more than once is harmless.
class BackgroundPoller {
 public:
  BackgroundPoller(platform::CancellationToken cancel, std::function<void()> body);
  ~BackgroundPoller() { stop(); }
  BackgroundPoller(const BackgroundPoller&) = delete;
  BackgroundPoller& operator=(const BackgroundPoller&) = delete;
  void stop();

 private:
  platform::CancellationToken cancel_;
  std::mutex mu_;
  std::thread thread_;  // guarded by mu_
};

// Step 10: the poller on a thread of its own, with its own copy of the account store (the account
// list as it is now, a new HTTP client, an empty token cache). In safe mode it is not started: the
// warning is logged and, when at least one account is connected, the safe-mode notice is shown.
void start_background_sync(platform::Shell& shell, const AccountStartup& accounts, const SetupInputs& inputs,
                           bool safe_mode);

// Step 13: subscribes the command layer's deep-link handler to the desktop's dorv: links for the rest
// of the process; links that arrived earlier are delivered now. Nothing without a desktop.
void subscribe_deep_link_handler(platform::Shell& shell);

}  // namespace dorv::app
