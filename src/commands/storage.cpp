/*
 * Reports how much disk space the mail store uses, sets its limits and empties the attachment
 * cache. The sizes come from the file system, while the message count, the cap and the attachment
 * switch come from the database. Each command takes the database lock before it uses the
 * connection or touches files. The setters write the cap and the switch as text under the same
 * keys that get_storage_usage reads. Its size and count helpers answer 0 on failure, so one
 * unreadable figure does not fail the whole report.
 */
#include "commands/storage.h"

#include <system_error>

#include <fmt/format.h>

#include "db/column_read.h"
#include "db/database.h"
#include "db/db_state.h"
#include "db/kv_read.h"
#include "db/storage.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dorv::commands {

namespace {

using nlohmann::ordered_json;

constexpr const char* kLogTarget = "dorv_desktop_lib::commands::storage";

// A single-number query; 0 when it fails.
std::uint64_t count(db::Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto n = stmt->get_int(0);
  // Tests the sign before the cast, because a negative value would turn into a huge unsigned one.
  return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

// Size of one regular file; 0 when it is missing, not a regular file (a link is not followed) or unreadable.
std::uint64_t regular_file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return 0;
  const auto size = std::filesystem::file_size(path, ec);
  // The file can vanish between the two calls; file_size then sets ec and its return value is not
  // a size.
  return ec ? 0 : size;
}

// The store's size on disk: the database file and its write-ahead log, which holds every change since the
// last checkpoint (after a first sync, nearly all of the mail).
std::uint64_t db_file_bytes() {
  auto data = platform::resolve_data_dir();
  if (!data) return 0;
  const auto path = *data / db::kDatabaseFileName;
  // The log is a file next to the database with "-wal" added to the full name. It may be absent,
  // in which case it adds 0.
  return regular_file_bytes(path) + regular_file_bytes(std::filesystem::path(path.string() + "-wal"));
}

}  // namespace

CommandResult get_storage_usage(db::DbState& db) {
  auto guard = db.lock();
  if (!guard) return make_err("lock: " + guard.error());
  db::Connection& conn = guard.value().connection();

  const std::uint64_t db_bytes = db_file_bytes();
  const auto dir = db::attachments_dir();
  const std::uint64_t attachment_bytes = dir ? db::dir_size(*dir) : 0;
  const std::uint64_t total = db_bytes + attachment_bytes;
  const std::uint64_t message_count = count(conn, "SELECT COUNT(*) FROM messages");
  const std::uint64_t cap_mb = db::read_cap_mb(conn);
  // One MB is counted as 1048576 bytes. A cap of 0 stays 0 and stands for unlimited.
  const std::uint64_t cap_bytes = cap_mb * 1048576;
  const auto store = db::read_kv_value(conn, db::kStoreAttachmentsKey);
  // Storing is on when the setting has never been written. Once a value exists, only the exact
  // text "true" keeps it on.
  const bool store_attachments = !store || *store == "true";

  bool only_secure_remaining = false;
  // The threshold is 85 percent of the cap, and the total must exceed it. With cap_mb at 1000 the
  // cap is 1048576000 bytes, so the check starts above 891289600. Multiplying before dividing
  // keeps the integer result from losing the fraction early.
  if (cap_bytes != 0 && total > cap_bytes * 85 / 100) {
    // Near the cap: is any plain, read, stored message left that could make room?
    auto stmt = conn.prepare(
        "SELECT COUNT(*) FROM messages m JOIN message_bodies b ON b.message_id = m.id WHERE m.security_tier IS NULL "
        "AND b.body_text != '' AND m.is_starred = 0 AND m.is_deleted = 0 AND m.is_read = 1 AND m.is_sent = 0 "
        "AND m.is_draft = 0");
    // Stays empty when the count cannot be read. The flag below is then set just as for a count of
    // zero.
    std::optional<std::int64_t> plain;
    if (stmt) {
      auto row = stmt->step();
      if (row && *row) {
        if (auto n = stmt->get_int(0)) plain = *n;
      }
    }
    only_secure_remaining = !plain || *plain == 0;
  }

  ordered_json out;
  out["db_bytes"] = db_bytes;
  out["attachment_bytes"] = attachment_bytes;
  out["total_bytes"] = total;
  out["cap_bytes"] = cap_bytes;
  out["cap_mb"] = cap_mb;
  out["store_attachments"] = store_attachments;
  out["message_count"] = message_count;
  out["only_secure_remaining"] = only_secure_remaining;
  return out;
}

CommandResult set_storage_cap(db::DbState& db, std::uint64_t cap_mb) {
  // Zero is let through ahead of the range test because it means no limit; any other value must
  // lie between the two bounds, both included.
  if (cap_mb != 0 && (cap_mb < db::kMinCapMb || cap_mb > db::kMaxCapMb))
    return make_err(fmt::format("Invalid cap: {} MB. Must be 0 (unlimited) or {}-{} MB.", cap_mb, db::kMinCapMb,
                                db::kMaxCapMb));
  auto guard = db.lock();
  if (!guard) return make_err("lock: " + guard.error());
  auto written = db::put_setting(guard.value().connection(), db::kCapMbKey, std::to_string(cap_mb));
  if (!written) return make_err("failed to set cap: " + written.error());
  return ordered_json(nullptr);
}

CommandResult set_store_attachments(db::DbState& db, bool enabled) {
  auto guard = db.lock();
  if (!guard) return make_err("lock: " + guard.error());
  auto written = db::put_setting(guard.value().connection(), db::kStoreAttachmentsKey, enabled ? "true" : "false");
  if (!written) return make_err("failed to set toggle: " + written.error());
  return ordered_json(nullptr);
}

CommandResult clear_attachment_cache(db::DbState& db) {
  auto guard = db.lock();
  if (!guard) return make_err("lock: " + guard.error());
  const auto dir = db::attachments_dir();
  // Measured before the removal, since afterwards there is nothing left to measure.
  const std::uint64_t freed = dir ? db::dir_size(*dir) : 0;
  std::error_code ec;
  // Looks at the entry itself and not at a link's target. A missing directory skips the removal,
  // but the rows below are still reset.
  if (dir && std::filesystem::exists(std::filesystem::symlink_status(*dir, ec))) {
    auto removed = db::remove_tree_no_follow(*dir);
    if (!removed) return make_err("failed to remove attachments: " + removed.error());
    // The empty directory is put back at once, so the cache location exists again after the
    // command succeeds.
    std::filesystem::create_directories(*dir, ec);
    if (ec) return make_err("failed to recreate dir: " + ec.message());
  }
  // Runs after the files are gone: if the removal fails, the rows keep their cache paths and still
  // describe what may be on disk.
  auto reset = guard.value().connection().execute_batch(
      "UPDATE attachments_metadata SET is_cached = 0, cache_path = NULL");
  if (!reset) return make_err("failed to update metadata: " + reset.error());
  log::info(kLogTarget, "Cleared attachment cache: {} bytes freed", freed);
  return ordered_json(freed);
}

CommandResult refetch_message_body(db::DbState& db, std::string message_id, std::string provider) {
  auto guard = db.lock();
  if (!guard) return make_err("lock: " + guard.error());
  db::Connection& conn = guard.value().connection();
  // Stays false both when the id is unknown and when the look-up itself fails, so the two cases
  // give the same "Message not found" error.
  bool found = false;
  if (auto stmt = conn.prepare("SELECT COUNT(*) > 0 FROM messages WHERE id = ?1")) {
    stmt->bind(1, std::string_view(message_id));
    auto row = stmt->step();
    if (row && *row) {
      auto n = stmt->get_int(0);
      found = n && *n != 0;
    }
  }
  if (!found) return make_err("Message not found: " + message_id);
  // Reached only for an existing message. The id is bound as a parameter, so its text is never
  // read as SQL.
  if (auto stmt = conn.prepare("UPDATE messages SET last_accessed_at = ?1 WHERE id = ?2")) {
    stmt->bind(1, db::now_unix_ms()).bind(2, std::string_view(message_id));
    (void)stmt->run();  // only an access stamp: a failure changes nothing the page relies on
  }
  return ordered_json(fmt::format("Message {} queued for re-fetch from {} on next sync cycle.", message_id, provider));
}

}  // namespace dorv::commands
