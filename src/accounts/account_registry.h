#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/registry.h"

namespace dorv::db {
class DbState;
}
namespace dorv::platform {
class CredentialStore;
class Shell;
class SyncTrigger;
}  // namespace dorv::platform

// Keeping the connected accounts in step across the registry, its credential-store copy, the token
// map and the poller's account list; the handler of "oauth:complete".
namespace dorv::accounts {

class TokenMap;

// The start-up read of the registry (under the DbState lock): the registered accounts; when there
// are none but a primary account is stored (the database was replaced by an empty one), the accounts
// of the connected-accounts entry are registered again and answered. A non-empty registry is copied
// to the credential store. Logs "Loaded {} account(s) on startup" and one "  restored: {p}:{e}" each.
// A poisoned lock answers an empty list (logged).
std::vector<db::AccountRef> load_or_recover_accounts(db::DbState& db, platform::CredentialStore& store);

// Adds an empty-token entry for every (provider, address) that has a refresh token in the credential
// store and no entry in the map yet; an existing entry is never replaced. The refresh token read only
// proves the account still has one and is dropped at once. Failures are logged and skipped.
// Threads: any (the set-up step seeds the map before registering it, or, when the keyring could not be
// read at start, once it can; an entry inserted meanwhile by another thread is kept).
void seed_token_map(TokenMap& map, platform::CredentialStore& store,
                    const std::vector<std::pair<std::string, std::string>>& provider_email_pairs);

// The native handler of "oauth:complete" (the shell delivers only events emitted by native code to
// it; a page's emit never arrives). For a payload {"provider","email"} (or [provider, email]) with a
// provider of gmail, outlook or yahoo it, in order:
//   1. when the credential store has no "primary-email" entry (a true "no entry"; any other store
//      error is logged and this step skipped, so a locked keyring never re-keys the database), stores
//      the address as primary, opens the encrypted database for it and swaps it into DbState;
//   2. writes the registry row (keeping created_at for a known account) and copies the registry to
//      the credential store;
//   3. adds the account to the poller's list (add_to_poller answers true when it was new) — only now,
//      so the poller never writes the account's mail into a database about to be replaced;
//   4. notifies the sync trigger.
// Every failure is logged (never with a secret) and the step skipped; nothing reaches the page.
// Threads: any; concurrent events are handled one after another (one lock per handler, and the
// program makes one handler).
class OAuthCompleteHandler {
 public:
  // Adds (address, provider) to the poller's account list unless it is there; answers true when added.
  using AddToPoller = std::function<bool(const db::AccountRef&)>;

  // `store` must outlive the handler. `data_dir` is where the encrypted database lives (std::nullopt:
  // unresolvable, so the upgrade fails and is logged).
  OAuthCompleteHandler(std::shared_ptr<db::DbState> db, platform::CredentialStore& store,
                       std::shared_ptr<platform::SyncTrigger> trigger, AddToPoller add_to_poller,
                       std::optional<std::filesystem::path> data_dir);

  void operator()(const nlohmann::json& payload);

 private:
  void upgrade_database(const db::AccountRef& account);

  std::mutex run_mu_;  // held for a whole run: runs never interleave
  std::shared_ptr<db::DbState> db_;
  platform::CredentialStore& store_;
  std::shared_ptr<platform::SyncTrigger> trigger_;
  AddToPoller add_to_poller_;
  std::optional<std::filesystem::path> data_dir_;
};

// Subscribes `handler` to "oauth:complete" for the life of the shell (the set-up step's call).
void subscribe_oauth_complete(platform::Shell& shell, std::shared_ptr<OAuthCompleteHandler> handler);

// Reads the payload of "oauth:complete": an object with "provider" and "email" texts (any order,
// other members ignored) or [provider, email]; a JSON text of either form is read too.
std::optional<db::AccountRef> read_oauth_payload(const nlohmann::json& payload);

}  // namespace dorv::accounts
