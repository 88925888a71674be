#pragma once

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
};

}  // namespace dorv::sync
