/*
 * Creates the user_settings table if absent and seeds a '1' row for each key in kSyncSettingKeys,
 * the list that also decides what counts as a sync setting.
 */
#include "db/settings.h"

#include <algorithm>

#include "db/column_read.h"

namespace dorv::db {

bool is_sync_setting_key(std::string_view key) {
  return std::find(kSyncSettingKeys.begin(), kSyncSettingKeys.end(), key) != kSyncSettingKeys.end();
}

Result<void, std::string> ensure_user_settings(Connection& conn) {
  auto created = conn.execute_batch(
      "CREATE TABLE IF NOT EXISTS user_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
      "updated_at INTEGER NOT NULL);");
  if (!created) return make_err("Failed to create user_settings table: " + created.error());
  const std::int64_t now = now_unix_ms();
  // A key that already has a row keeps its value and time, so a repeated call overwrites nothing.
  auto stmt = conn.prepare("INSERT OR IGNORE INTO user_settings (key, value, updated_at) VALUES (?1, '1', ?2)");
  if (!stmt) return make_err("Failed to insert default setting: " + stmt.error());
  for (std::string_view key : kSyncSettingKeys) {
    // SQLite refuses to bind to a stepped statement until it is reset.
    stmt->reset();
    stmt->bind(1, key).bind(2, now);
    auto ran = stmt->run();
    if (!ran) return make_err("Failed to insert default setting: " + ran.error());
  }
  return {};
}

}  // namespace dorv::db
