#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/step_context.h"
#include "sync/sync_state.h"

namespace dorv::db {
class DbState;
}
namespace dorv::platform {
class CancellationToken;
class HttpClient;
class Shell;
class SyncTrigger;
}  // namespace dorv::platform

namespace dorv::sync {

class BackoffTable;
class KeychainTokenStore;
class SyncClock;

// The state of the main window as the loop sees it. The shell tells only whether the window is shown,
// not whether it has the focus, so a shown window reads as Background.
enum class WindowVisibility { Foreground, Background, Hidden };
const char* to_string(WindowVisibility visibility);

// The two notification switches of the set-up step.
struct NotificationSwitches {
  bool secure_mail = true;
  bool regular_mail = false;
};

// Timing of the loop; the defaults are the product's.
struct BackgroundTiming {
  std::chrono::seconds shown_interval{30};
  std::chrono::seconds hidden_interval{300};
  std::chrono::seconds sleep_wake_gap{600};  // a longer gap between polls is logged as a sleep/wake
  std::chrono::milliseconds request_timeout = kProviderRequestTimeout;  // of each provider request
};

// The tray tooltip for an unread count: "Dorv", "Dorv — {n} unread", "Dorv — 99+ unread" from 100 on.
std::string tray_tooltip_text(std::uint32_t unread);

// The body of the new-mail notification: one message "{sender} sent you a secure message" or "New
// message from {sender}" (sender = name, else address), several "{n} new messages". The sender is
// escaped (&, <, >) because the notification server reads the body as markup. A "secure" message is
// what its sender's header claims, not a verified fact. Answers none when nothing is to be shown:
// no messages, the main window shown, or the switch that applies (secure when any message is secure,
// else regular) off.
std::optional<std::string> notification_body(const std::vector<NewMessage>& messages, bool window_shown,
                                             const NotificationSwitches& switches);

// The size of the database file behind `db` plus its write-ahead log, in bytes; none for an in-memory
// database or when the files cannot be measured.
std::optional<std::uint64_t> measure_database_bytes(db::DbState& db);

// The background poller: the task body the set-up step starts once (not in safe mode) on a thread of
// its own. It returns only after `cancel` is cancelled.
//
// Each cycle starts at once at the start, then `timing.shown_interval` (30 s) after the previous cycle
// while the main window is shown, `timing.hidden_interval` (300 s) while it is hidden, and at once when
// `trigger` is notified (main window focused, account connected; one pending notification is kept).
// A cycle: writes the measured database size to storage.current_db_bytes (the backfill's cap reads it),
// polls each account of `tokens`' list one after another (poll_account; a failure is logged and the
// next account polled), then announces ready share groups ("sync:shares-ready"), rewrites the tray
// tooltip's unread count, shows a notification (only while the main window is hidden) and emits
// "sync:new-messages" {count, provider "all", messages}. With no accounts it does nothing.
//
// Cancellation is seen while waiting and between two accounts: accounts not yet polled are then left
// for good. A request in flight ends at the HTTP client's time-outs, so the caller must not wait for this
// function to quit the program.
// Everything is borrowed except the shared handles; `clock` must outlive the call (system_sync_clock()
// in the product).
void run_background_sync(platform::Shell& shell, platform::CancellationToken cancel, platform::SyncTrigger& trigger,
                         db::DbState& db, std::shared_ptr<KeychainTokenStore> tokens,
                         std::shared_ptr<platform::HttpClient> client, std::shared_ptr<BackoffTable> backoff,
                         NotificationSwitches switches, SyncClock& clock, BackgroundTiming timing = {});

}  // namespace dorv::sync
