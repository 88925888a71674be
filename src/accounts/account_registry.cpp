/*
 * Keeps the registry, its credential-store copy, the token map and the poller in agreement about
 * the connected accounts. At start-up load_or_recover_accounts answers from the registry, or
 * refills an empty one from the stored copy, while seed_token_map turns (provider, address) pairs
 * into map entries. Afterwards OAuthCompleteHandler takes each sign-in through payload check,
 * database swap, registry row, stored copy, poller and trigger, in that order. The registry leads:
 * the stored copy is read back only when the registry is empty.
 */
#include "accounts/account_registry.h"

#include "accounts/oauth_tokens.h"
#include "accounts/providers.h"
#include "accounts/token_map.h"
#include "db/column_read.h"
#include "db/credential_entry.h"
#include "db/database.h"
#include "db/db_state.h"
#include "platform/json_reader.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace dorv::accounts {

namespace {
constexpr const char* kLib = "dorv_desktop_lib";
constexpr const char* kOAuthTarget = "dorv_desktop_lib::commands::oauth";
constexpr const char* kBackgroundTarget = "dorv_desktop_lib::sync::background";
}  // namespace

std::vector<db::AccountRef> load_or_recover_accounts(db::DbState& db, platform::CredentialStore& store) {
  std::vector<db::AccountRef> accounts;
  {
    // Held across the read and the refill or copy, so no other holder of the lock changes the
    // registry in between. The block ends before the closing log lines, which need no lock.
    auto guard = db.lock();
    if (!guard) {
      log::error(kLib, "Failed to lock database for account start-up: {}", guard.error());
      return accounts;
    }
    db::Connection& conn = guard.value().connection();
    accounts = db::load_accounts(conn);
    if (accounts.empty()) {
      auto primary = db::new_credential_entry(store, db::kPrimaryEmailEntry);
      const bool has_primary = primary && primary->read().ok();
      auto list_entry = db::new_credential_entry(store, db::kConnectedAccountsEntry);
      // Without a readable primary entry the list is not read at all: a made-up "no entry" error
      // takes its place, so that case and a list that is truly absent both leave the answer empty.
      auto list = has_primary && list_entry ? list_entry->read()
                                            : Result<std::string, platform::CredentialError>(
                                                  make_err(platform::CredentialError::no_entry()));
      if (list) {
        if (auto stored = db::parse_connected_accounts(*list)) {
          const std::int64_t now = db::now_unix_ms();
          for (const auto& a : *stored) {
            // A failed row is logged and the loop goes on. The account is still answered below,
            // because the result is the parsed list and not a second read of the registry.
            auto written = db::upsert_sync_state(conn, db::new_registry_row(a.provider, a.email, now));
            if (!written) log::error(kLib, "Failed to persist sync state: {}", written.error().debug_string());
          }
          accounts = std::move(*stored);
          log::info(kLib, "Recovered {} account(s) from keychain (DB was reset)", accounts.size());
        }
      }
    } else {
      // Runs only for a non-empty registry: copying an empty one would overwrite the very list
      // that the recovery above depends on.
      db::save_accounts_to_keychain(store, accounts);
    }
  }
  log::info(kLib, "Loaded {} account(s) on startup", accounts.size());
  for (const auto& a : accounts) log::info(kLib, "  restored: {}:{}", a.provider, a.email);
  return accounts;
}

void seed_token_map(TokenMap& map, platform::CredentialStore& store,
                    const std::vector<std::pair<std::string, std::string>>& provider_email_pairs) {
  for (const auto& [provider, email] : provider_email_pairs) {
    // Looking in the map first spares a credential-store read for accounts that already have an
    // entry.
    if (map.find(provider, email)) continue;
    auto token = load_refresh_token(store, provider, email);
    if (!token) {
      log::warn(kOAuthTarget, "No keychain token for {}:{}: {}", provider, email, token.error());
      continue;
    }
    // Only the token's presence matters here; it is not kept in memory.
    map.insert(TokenEntry{std::string(), email, provider, 0});
    log::info(kOAuthTarget, "Seeded account {}:{} from keychain", provider, email);
  }
}

std::optional<db::AccountRef> read_oauth_payload(const nlohmann::json& payload) {
  if (payload.is_string()) {
    auto parsed = platform::parse_json_strict(payload.get_ref<const std::string&>());
    // Text is unwrapped once: a JSON text that again holds a string is refused, so the recursion
    // below goes one level deep at most.
    if (!parsed || parsed->is_string()) return std::nullopt;
    return read_oauth_payload(*parsed);
  }
  if (payload.is_array()) {
    if (payload.size() != 2 || !payload[0].is_string() || !payload[1].is_string()) return std::nullopt;
    return db::AccountRef{payload[1].get<std::string>(), payload[0].get<std::string>()};
  }
  if (!payload.is_object()) return std::nullopt;
  auto provider = payload.find("provider");
  auto email = payload.find("email");
  if (provider == payload.end() || email == payload.end() || !provider->is_string() || !email->is_string())
    return std::nullopt;
  return db::AccountRef{email->get<std::string>(), provider->get<std::string>()};
}

OAuthCompleteHandler::OAuthCompleteHandler(std::shared_ptr<db::DbState> db, platform::CredentialStore& store,
                                           std::shared_ptr<platform::SyncTrigger> trigger, AddToPoller add_to_poller,
                                           std::optional<std::filesystem::path> data_dir)
    : db_(std::move(db)),
      store_(store),
      trigger_(std::move(trigger)),
      add_to_poller_(std::move(add_to_poller)),
      data_dir_(std::move(data_dir)) {}

void OAuthCompleteHandler::operator()(const nlohmann::json& payload) {
  // Two first sign-ins at the same moment would otherwise both find no primary entry, and both
  // would swap in a database.
  std::lock_guard run(run_mu_);
  auto account = read_oauth_payload(payload);
  if (!account) return;
  // Nothing is registered for a provider this program does not serve.
  if (!is_known_provider(account->provider)) {
    log::warn(kLib, "oauth:complete for unknown provider ignored");
    return;
  }

  // The store moves to the encrypted file before the poller learns of the account: a poll started in
  // between would write the first mail into the in-memory database the swap throws away.
  upgrade_database(*account);

  // Locked only after upgrade_database has returned, so the row lands in the database that stays
  // in use.
  if (auto guard = db_->lock()) {
    db::Connection& conn = guard.value().connection();
    auto written =
        db::upsert_sync_state(conn, db::new_registry_row(account->provider, account->email, db::now_unix_ms()));
    if (written) {
      log::info(kLib, "Persisted sync_state: {}:{}", account->provider, account->email);
    } else {
      log::error(kLib, "Failed to persist sync state: {}", written.error().debug_string());
    }
    // Rebuilt from what the registry holds now and not from the event, so an account whose row
    // failed to write is not added to the copy on the event's word.
    db::save_accounts_to_keychain(store_, db::load_accounts(conn));
  }

  if (add_to_poller_ && add_to_poller_(*account))
    log::info(kBackgroundTarget, "KeychainTokenStore: added account {}:{}", account->provider, account->email);
  // Notified even when the poller already had the account, so signing in again also triggers a
  // sync.
  if (trigger_) trigger_->notify();
}

void OAuthCompleteHandler::upgrade_database(const db::AccountRef& account) {
  auto entry = db::new_credential_entry(store_, db::kPrimaryEmailEntry);
  if (!entry) return;
  auto primary = entry->read();
  if (primary) return;  // a primary account exists: its database stays
  if (!primary.error().is_no_entry()) {
    // A locked or unreachable keyring is not "no primary account": never re-key on it.
    log::error(kLib, "Cannot read primary account entry, database left as is: {}", primary.error().message);
    return;
  }
  (void)entry->write(account.email);  // a write failure is not fatal: the next start asks again
  // The new database is opened before anything is swapped, so a failure here leaves DbState on its
  // current connection.
  auto opened = db::open_database(account.email, store_, data_dir_);
  if (!opened) {
    log::error(kLib, "Failed to upgrade DB: {}", opened.error().debug_string());
    return;
  }
  if (!db_->replace(std::move(opened).value())) return;  // poisoned: the new connection is dropped
  log::info(kLib, "Upgraded DB to persistent storage");
}

void subscribe_oauth_complete(platform::Shell& shell, std::shared_ptr<OAuthCompleteHandler> handler) {
  // The listener owns a share of the handler, which therefore lives as long as the shell keeps the
  // listener.
  shell.listen("oauth:complete", [handler = std::move(handler)](const nlohmann::json& payload) { (*handler)(payload); });
}

}  // namespace dorv::accounts
