#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/result.h"
#include "sync/sync_error.h"
#include "sync/step_context.h"
#include "sync/sync_state.h"

namespace dorv::db {
class DbState;
}
namespace dorv::platform {
class HttpClient;
class Shell;
}  // namespace dorv::platform

namespace dorv::sync {

class KeychainTokenStore;
class SyncClock;

// One account's back-off: the poll skips it until `retry_at`; `failures` counts consecutive failed polls.
struct BackoffEntry {
  std::chrono::steady_clock::time_point retry_at;
  std::uint32_t failures = 0;  // saturating
  bool operator==(const BackoffEntry&) const = default;
};

// The loop's back-off table, keyed by "{provider}:{email}"; empty at start, never persisted.
// Threads: any; the mutex is held for one look-up or update, never across a request or an event.
class BackoffTable {
 public:
  // True while the account has an entry whose retry_at is still ahead of `now`.
  bool waiting(const std::string& key, std::chrono::steady_clock::time_point now) const;
  // Counts one more failure and sets the next retry: 2 s after the first, 4 s after the second, 300 s
  // from the third on, and never sooner than `at_least` (what a provider's Retry-After asked for).
  // Answers the updated entry and the wait it was given.
  struct Recorded {
    BackoffEntry entry;
    std::chrono::seconds wait;
  };
  Recorded record_failure(const std::string& key, std::chrono::steady_clock::time_point now,
                          std::chrono::seconds at_least = std::chrono::seconds(0));
  void clear(const std::string& key);
  std::optional<BackoffEntry> entry(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, BackoffEntry> entries_;  // guarded by mu_
};

// One account of the poller's list.
struct SyncAccount {
  std::string email;
  std::string provider;  // "gmail", "outlook", "yahoo"; anything else is refused
};

// One poll of one account, in this order:
//  1. In back-off: answers an empty list, emits nothing.
//  2. Token step (refresh_account_token). A failure is answered at once, without back-off or
//     "sync:error"; AuthRevoked first emits "oauth:token-revoked" {provider, email}.
//  3. "yahoo": nothing to do (success, empty). "gmail"/"outlook": the provider step chosen by the stored
//     phase (NotStarted is first stored as Backfilling {none, 0, none}; Backfilling runs the import's next
//     page; Incremental the history or delta step). Any other provider text: UnknownProvider.
//  4. Success: the back-off entry is cleared and "sync:complete" {provider, newCount} emitted.
//     Failure: a provider 401 evicts the account's cached access token (the next poll refreshes it);
//     the back-off grows (2 s, 4 s, then 300 s; a rate limit's Retry-After, up to an hour, when longer),
//     "sync:error" {provider, error, retryable} is emitted and the error answered.
// `clock` gives the back-off instants and the backfill's pauses; `request_timeout` bounds each provider
// request. Threads: the poller's; blocks on requests.
Result<std::vector<NewMessage>, SyncError> poll_account(
    db::DbState& db, KeychainTokenStore& tokens, const SyncAccount& account, platform::Shell& shell,
    BackoffTable& backoff, const platform::HttpClient& client, SyncClock& clock,
    std::chrono::milliseconds request_timeout = kProviderRequestTimeout);

}  // namespace dorv::sync
