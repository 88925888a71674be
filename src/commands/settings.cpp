/*
 * Reads and writes the sync switches in user_settings and lists the accounts found in sync_state.
 * Each command holds the database lock while it uses the connection, and the two switch commands
 * call ensure_user_settings before they touch their table. Rows are stepped one by one into a JSON
 * array. A failing step or column read returns an error at once, so the page never gets a partly
 * filled list.
 */
#include "commands/settings.h"

#include "db/column_read.h"
#include "db/db_state.h"
#include "db/registry.h"
#include "db/settings.h"

namespace dorv::commands {

namespace {
using nlohmann::ordered_json;
}  // namespace

CommandResult get_sync_settings(db::DbState& db) {
  auto settings = ordered_json::array();
  {
    auto guard = db.lock();
    if (!guard) return make_err("DB lock: " + guard.error());
    db::Connection& conn = guard.value().connection();
    auto ensured = db::ensure_user_settings(conn);
    if (!ensured) return make_err(std::move(ensured).error());
    // The dot is an ordinary character in LIKE and only % is a wildcard, so keys that merely begin
    // with "sync" do not match. Being declared after the guard, the statement is destroyed before
    // the lock is released.
    auto stmt = conn.prepare("SELECT key, value FROM user_settings WHERE key LIKE 'sync.%'");
    if (!stmt) return make_err("Query prepare: " + stmt.error());
    for (;;) {
      auto more = stmt->step();
      if (!more) return make_err("Row read: " + more.error());
      if (!*more) break;
      auto key = stmt->get_text(0);
      if (!key) return make_err("Row read: " + key.error());
      auto value = stmt->get_text(1);
      if (!value) return make_err("Row read: " + value.error());
      ordered_json entry;
      entry["key"] = *key;
      // Only the exact text "1" means on; "0", "true" or an empty value reads as off.
      // update_sync_setting writes "1" and "0" to match.
      entry["enabled"] = *value == "1";
      settings.push_back(std::move(entry));
    }
  }
  ordered_json out;
  out["settings"] = std::move(settings);
  return out;
}

CommandResult update_sync_setting(db::DbState& db, std::string key, bool value) {
  // Checked before the lock is taken, so an unknown key neither waits for the database nor adds a
  // row.
  if (!db::is_sync_setting_key(key)) return make_err("Unknown sync setting key: " + key);
  auto guard = db.lock();
  if (!guard) return make_err("DB lock: " + guard.error());
  db::Connection& conn = guard.value().connection();
  auto ensured = db::ensure_user_settings(conn);
  if (!ensured) return make_err(std::move(ensured).error());
  auto stmt = conn.prepare("INSERT OR REPLACE INTO user_settings (key, value, updated_at) VALUES (?1, ?2, ?3)");
  if (!stmt) return make_err("Update setting: " + stmt.error());
  stmt->bind(1, std::string_view(key)).bind(2, std::string_view(value ? "1" : "0")).bind(3, db::now_unix_ms());
  auto ran = stmt->run();
  if (!ran) return make_err("Update setting: " + ran.error());
  return ordered_json(nullptr);
}

CommandResult get_connected_accounts(db::DbState& db) {
  auto accounts = ordered_json::array();
  auto guard = db.lock();
  if (!guard) return make_err("DB lock: " + guard.error());
  db::Connection& conn = guard.value().connection();
  // A database without the sync_state table gives an empty array, not an error from the query
  // below.
  if (!db::has_sync_state_table(conn)) return accounts;
  auto stmt =
      conn.prepare("SELECT account_email, provider, last_sync_at, sync_status FROM sync_state ORDER BY created_at ASC");
  if (!stmt) return make_err("Query prepare: " + stmt.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return make_err("Row read: " + more.error());
    if (!*more) break;
    auto email = stmt->get_text(0);
    if (!email) return make_err("Row read: " + email.error());
    auto provider = stmt->get_text(1);
    if (!provider) return make_err("Row read: " + provider.error());
    auto last_sync_at = stmt->get_optional_int(2);
    if (!last_sync_at) return make_err("Row read: " + last_sync_at.error());
    auto status = stmt->get_text(3);
    if (!status) return make_err("Row read: " + status.error());
    ordered_json account;
    account["provider"] = *provider;
    account["email"] = *email;
    // True only for the first row, since the array is still empty then. With the ascending order
    // that is the account with the oldest created_at.
    account["is_primary"] = accounts.empty();
    // Statuses other than "syncing" and "error" are all shown as "connected", unknown ones
    // included.
    account["status"] = *status == "syncing" ? "reconnecting" : *status == "error" ? "disconnected" : "connected";
    // Two layers are unwrapped: the outer one says whether the read worked, the inner one is empty
    // for a NULL column and becomes null.
    account["last_sync_at"] = *last_sync_at ? ordered_json(**last_sync_at) : ordered_json(nullptr);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

}  // namespace dorv::commands
