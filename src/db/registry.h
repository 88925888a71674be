#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/db_error.h"
#include "platform/credential_store.h"
#include "platform/result.h"

// The account registry: one sync_state row per connected account, ordered by created_at (oldest
// first, the primary account), and its copy in the credential-store entry "connected-accounts".
namespace dorv::db {

// Credential-store user names of the registry's copy and of the primary account.
inline constexpr std::string_view kConnectedAccountsEntry = "connected-accounts";
inline constexpr std::string_view kPrimaryEmailEntry = "primary-email";

// One account: its address and its provider ("gmail", "outlook" or "yahoo").
struct AccountRef {
  std::string email;
  std::string provider;
  bool operator==(const AccountRef&) const = default;
};

struct SyncStateRow {
  std::string id;  // provider ":" address
  std::string account_email;
  std::string provider;
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_message_id;
  std::optional<std::string> sync_cursor;
  std::int32_t total_synced = 0;
  std::string sync_status = "idle";
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// The row written for a newly connected (or recovered) account: status "idle", created and updated now.
SyncStateRow new_registry_row(std::string_view provider, std::string_view email, std::int64_t now_ms);

// Writes the account's row. An account already registered keeps its original created_at (every other
// column is rewritten), so the registry order, and with it the primary account, never moves when an
// account is connected again. Error: QueryFailed "failed to upsert sync state: {}" with SQLite's text.
// Threads: the caller holds the DbState lock.
Result<void, DbError> upsert_sync_state(Connection& conn, const SyncStateRow& row);

// Removes the account's row; an account not registered is no error. Its messages stay.
// Error: QueryFailed "failed to delete sync state: {}" with SQLite's text.
// Threads: the caller holds the DbState lock.
Result<void, DbError> delete_sync_state(Connection& conn, std::string_view provider, std::string_view email);

// True when the sync_state table exists; a failing check counts as absent.
bool has_sync_state_table(Connection& conn);

// Every registered account, oldest first. Never fails: no table or a failing query gives an empty
// list, an unreadable row is skipped.
// Threads: the caller holds the DbState lock.
std::vector<AccountRef> load_accounts(Connection& conn);

// The compact JSON of the connected-accounts entry: [{"provider":…,"email":…},…] in list order.
std::string connected_accounts_json(const std::vector<AccountRef>& accounts);

// Reads the connected-accounts entry: an array whose elements are objects with "provider" and
// "email" (any order, unknown members ignored) or two-element arrays [provider, email]; a missing or
// doubled member makes the whole text unreadable (std::nullopt).
std::optional<std::vector<AccountRef>> parse_connected_accounts(std::string_view text);

// Replaces the connected-accounts entry with `accounts`. Failures are logged, never returned:
// "Keyring init for account list: {}", "Failed to save account list to keychain: {}".
void save_accounts_to_keychain(platform::CredentialStore& store, const std::vector<AccountRef>& accounts);

}  // namespace dorv::db
