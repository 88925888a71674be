/*
 * Keeps the list of connected accounts in the sync_state table and converts it to and from the
 * JSON copy held in the credential store. A row is built in memory, upserted or deleted through
 * prepared statements, and read back as address and provider pairs in creation order. Those pairs
 * are serialised and written to the credential store, and the parser turns such a text back into
 * pairs. Database writes return their errors, while loading accounts and saving the copy do not.
 */
#include "db/registry.h"

#include <nlohmann/json.hpp>

#include "db/credential_entry.h"
#include "platform/json_reader.h"
#include "platform/log.h"

namespace dorv::db {

namespace {
constexpr const char* kLogTarget = "dorv_desktop_lib";
}

SyncStateRow new_registry_row(std::string_view provider, std::string_view email, std::int64_t now_ms) {
  SyncStateRow row;
  // The id is derived from the pair alone, so building a row again for the same account gives the
  // same id and the upsert meets the existing row.
  row.id = std::string(provider) + ":" + std::string(email);
  row.account_email = std::string(email);
  row.provider = std::string(provider);
  row.created_at = now_ms;
  row.updated_at = now_ms;
  return row;
}

Result<void, DbError> delete_sync_state(Connection& conn, std::string_view provider, std::string_view email) {
  // The pair is unique in sync_state, so this removes at most one row.
  auto stmt = conn.prepare("DELETE FROM sync_state WHERE provider = ?1 AND account_email = ?2");
  if (!stmt) return make_err(DbError::query_failed("failed to delete sync state: " + stmt.error()));
  stmt->bind(1, provider).bind(2, email);
  auto ran = stmt->run();
  if (!ran) return make_err(DbError::query_failed("failed to delete sync state: " + ran.error()));
  return {};
}

Result<void, DbError> upsert_sync_state(Connection& conn, const SyncStateRow& row) {
  // Both uniqueness rules (the id and the account pair) update in place; created_at is never touched
  // on update.
  static constexpr const char* kUpdate =
      " DO UPDATE SET id = excluded.id, account_email = excluded.account_email, provider = excluded.provider, "
      "last_sync_at = excluded.last_sync_at, last_message_id = excluded.last_message_id, "
      "sync_cursor = excluded.sync_cursor, total_synced = excluded.total_synced, "
      "sync_status = excluded.sync_status, error_message = excluded.error_message, "
      "updated_at = excluded.updated_at";
  // Each ON CONFLICT clause covers one uniqueness rule, so a row stored under another id for the
  // same address and provider is updated, not refused. The `excluded` values are those that the
  // insert tried to write.
  auto stmt = conn.prepare(std::string(
                               "INSERT INTO sync_state (id, account_email, provider, last_sync_at, last_message_id, "
                               "sync_cursor, total_synced, sync_status, error_message, created_at, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id)") +
                           kUpdate + " ON CONFLICT(account_email, provider)" + kUpdate);
  if (!stmt) return make_err(DbError::query_failed("failed to upsert sync state: " + stmt.error()));
  stmt->bind(1, std::string_view(row.id))
      .bind(2, std::string_view(row.account_email))
      .bind(3, std::string_view(row.provider))
      .bind(4, row.last_sync_at)
      .bind(5, row.last_message_id)
      .bind(6, row.sync_cursor)
      .bind(7, std::int64_t{row.total_synced})
      .bind(8, std::string_view(row.sync_status))
      .bind(9, row.error_message)
      .bind(10, row.created_at)
      .bind(11, row.updated_at);
  // A value outside the table's CHECK lists, such as an unknown provider or sync_status, is not a
  // uniqueness conflict and so comes back here as an error.
  auto ran = stmt->run();
  if (!ran) return make_err(DbError::query_failed("failed to upsert sync state: " + ran.error()));
  return {};
}

bool has_sync_state_table(Connection& conn) {
  // The aggregate yields one row even when nothing matches, so absence shows as the value 0, not
  // as a missing row.
  auto stmt = conn.prepare("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='sync_state'");
  if (!stmt) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  auto present = stmt->get_int(0);
  return present && *present != 0;
}

std::vector<AccountRef> load_accounts(Connection& conn) {
  std::vector<AccountRef> accounts;
  if (!has_sync_state_table(conn)) return accounts;
  auto stmt = conn.prepare("SELECT account_email, provider FROM sync_state ORDER BY created_at ASC");
  if (!stmt) return accounts;
  for (;;) {
    auto more = stmt->step();
    // A failure midway drops the accounts already read, so a caller never gets a shortened list.
    if (!more) return {};
    if (!*more) break;
    auto email = stmt->get_text(0);
    auto provider = stmt->get_text(1);
    if (email && provider) accounts.push_back({std::move(email).value(), std::move(provider).value()});
  }
  return accounts;
}

std::string connected_accounts_json(const std::vector<AccountRef>& accounts) {
  // The ordered type keeps insertion order, so "provider" is written before "email"; the plain
  // json type would sort the keys and put "email" first.
  auto array = nlohmann::ordered_json::array();
  for (const auto& a : accounts) {
    nlohmann::ordered_json entry;
    entry["provider"] = a.provider;
    entry["email"] = a.email;
    array.push_back(std::move(entry));
  }
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<AccountRef>> parse_connected_accounts(std::string_view text) {
  auto parsed = platform::parse_json_strict(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<AccountRef> accounts;
  for (const auto& element : *parsed) {
    if (element.is_array()) {
      if (element.size() != 2 || !element[0].is_string() || !element[1].is_string()) return std::nullopt;
      // The array form holds the provider first while AccountRef holds the email first, hence the
      // swapped indexes.
      accounts.push_back({element[1].get<std::string>(), element[0].get<std::string>()});
      continue;
    }
    if (!element.is_object()) return std::nullopt;
    auto provider = element.find("provider");
    auto email = element.find("email");
    if (provider == element.end() || email == element.end() || !provider->is_string() || !email->is_string())
      return std::nullopt;
    accounts.push_back({email->get<std::string>(), provider->get<std::string>()});
  }
  // An empty JSON array gives an empty list, which differs from the std::nullopt of an unreadable
  // text.
  return accounts;
}

void save_accounts_to_keychain(platform::CredentialStore& store, const std::vector<AccountRef>& accounts) {
  const std::string json = connected_accounts_json(accounts);
  auto entry = new_credential_entry(store, kConnectedAccountsEntry);
  // Without an entry there is nothing to write to, so the save ends here after logging.
  if (!entry) {
    log::error(kLogTarget, "Keyring init for account list: {}", entry.error().message);
    return;
  }
  auto written = entry->write(json);
  if (!written) log::error(kLogTarget, "Failed to save account list to keychain: {}", written.error().message);
}

}  // namespace dorv::db
