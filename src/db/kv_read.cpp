/*
 * Looks up one sync_kv value by bound key, folding a missing row and each failing step into the
 * same empty answer.
 */
#include "db/kv_read.h"

namespace dorv::db {

std::optional<std::string> read_kv_value(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT value FROM sync_kv WHERE key = ?1");
  if (!stmt) return std::nullopt;
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->get_text(0);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

}  // namespace dorv::db
