#pragma once

#include <chrono>
#include <string>

namespace dorv::db {
class DbState;
}
namespace dorv::platform {
class HttpClient;
class Shell;
}  // namespace dorv::platform

namespace dorv::sync {

class SyncClock;

// The total time-out of one provider request: a stalled provider ends the step (Network) instead of
// holding the poller, and so the next account and Quit.
inline constexpr std::chrono::milliseconds kProviderRequestTimeout{30'000};

// What one provider step (a backfill page, a history or delta step) works with: the shared database, the
// provider HTTP client, the shell for events, the account's address and its current access token, and the
// clock for pauses. Everything is borrowed for the duration of the step.
struct StepContext {
  db::DbState& db;
  const platform::HttpClient& client;
  platform::Shell& shell;
  SyncClock& clock;
  std::string email;
  std::string access_token;  // a secret: never logged, never put into an error text
  std::chrono::milliseconds request_timeout = kProviderRequestTimeout;
};

}  // namespace dorv::sync
