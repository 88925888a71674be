/*
 * Brings a database's schema up to date from a table of numbered migrations, using schema_version
 * as the record of what has run. The highest recorded version splits the table in two: entries up
 * to it are checked against their stored checksums, and entries above it are applied and recorded.
 * The first error ends the run.
 */
#include "db/migrations.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "platform/crypto.h"
#include "platform/hex.h"
#include "platform/log.h"

namespace dorv::db {
namespace {

constexpr std::string_view kLogTarget = "dorv_desktop_lib::db::migrations";

constexpr std::string_view kCreateSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version (\n"
    "    version INTEGER PRIMARY KEY,\n"
    "    applied_at INTEGER NOT NULL,\n"
    "    checksum TEXT NOT NULL\n"
    ");";

std::int64_t now_unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Result<std::uint32_t, std::string> read_current_version(Connection& conn) {
  // MAX over an empty table gives one row holding NULL. COALESCE turns it into 0, so a new
  // database reads as version 0.
  auto stmt = conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!stmt.ok()) return make_err(std::move(stmt).error());
  auto row = stmt->step();
  if (!row.ok()) return make_err(std::move(row).error());
  if (!*row) return make_err(std::string("Query returned no rows"));
  auto value = stmt->get_int(0);
  if (!value.ok()) return make_err(std::move(value).error());
  // Checked before narrowing: 4294967296 would otherwise become 0 and make the whole history look
  // missing.
  if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
    return make_err(fmt::format("Integer {} out of range at index 0", *value));
  return static_cast<std::uint32_t>(*value);
}

Result<std::string, std::string> read_checksum(Connection& conn, std::uint32_t version) {
  auto stmt = conn.prepare("SELECT checksum FROM schema_version WHERE version = ?1");
  if (!stmt.ok()) return make_err(std::move(stmt).error());
  stmt->bind(1, std::int64_t{version});
  auto row = stmt->step();
  if (!row.ok()) return make_err(std::move(row).error());
  if (!*row) return make_err(std::string("Query returned no rows"));
  return stmt->get_text(0);
}

Result<void, std::string> record_version(Connection& conn, std::uint32_t version, std::int64_t applied_at,
                                         const std::string& checksum) {
  auto stmt = conn.prepare("INSERT INTO schema_version (version, applied_at, checksum) VALUES (?1, ?2, ?3)");
  if (!stmt.ok()) return make_err(std::move(stmt).error());
  stmt->bind(1, std::int64_t{version}).bind(2, applied_at).bind(3, std::string_view(checksum));
  return stmt->run();
}

}  // namespace

std::string migration_checksum(std::span<const std::string_view> texts) {
  std::string joined;
  // Text boundaries leave no mark: "ab", "c" and "a", "bc" give the same checksum. Any changed
  // character, even whitespace or an SQL comment, gives a different one, so a released migration's
  // text must stay as it is.
  for (std::string_view text : texts) joined += text;
  return platform::hex_encode(platform::sha256(platform::as_bytes(joined)));
}

Result<void, DbError> run_migrations(Connection& conn) { return run_migrations(conn, migration_table()); }

Result<void, DbError> run_migrations(Connection& conn, std::span<const Migration> table) {
  if (auto created = conn.execute_batch(kCreateSchemaVersion); !created.ok())
    return make_err(DbError::migration_failed("cannot create schema_version: " + created.error()));

  auto current = read_current_version(conn);
  if (!current.ok()) return make_err(DbError::migration_failed("cannot read schema version: " + current.error()));

  // Verify the recorded history first: nothing is applied on top of a history we do not recognise.
  for (const Migration& m : table) {
    if (m.version > *current) continue;
    // A gap in the history stops here: with versions 1 and 3 recorded and 2 in the table, the
    // lookup for 2 finds no row and the run fails instead of applying 2 late.
    auto stored = read_checksum(conn, m.version);
    if (!stored.ok())
      return make_err(
          DbError::migration_failed(fmt::format("cannot read checksum for v{}: {}", m.version, stored.error())));
    std::string computed = migration_checksum(m.texts);
    if (*stored != computed) return make_err(DbError::checksum_mismatch(m.version, *stored, std::move(computed)));
  }

  for (const Migration& m : table) {
    // The current version is read once and not advanced in this loop, so migrations run in table
    // order, which must be ascending. At version 2, a table of 1 to 4 runs 3 and then 4.
    if (m.version <= *current) continue;
    const std::int64_t applied_at = now_unix_ms();
    const std::string checksum = migration_checksum(m.texts);
    // Takes the write lock before the first statement, so a competing writer is met here and not
    // halfway through a migration. SQLite does not nest BEGIN, so the migration texts must not
    // open transactions of their own.
    if (auto begun = conn.execute_batch("BEGIN EXCLUSIVE;"); !begun.ok())
      return make_err(DbError::migration_failed("cannot begin tx: " + begun.error()));
    for (std::string_view text : m.texts) {
      if (auto ran = conn.execute_batch(text); !ran.ok()) {
        (void)conn.execute_batch("ROLLBACK;");
        return make_err(DbError::migration_failed(fmt::format("migration v{} failed: {}", m.version, ran.error())));
      }
    }
    // Recorded inside the same transaction, so the schema change and its row are committed
    // together or not at all.
    if (auto recorded = record_version(conn, m.version, applied_at, checksum); !recorded.ok()) {
      (void)conn.execute_batch("ROLLBACK;");
      return make_err(
          DbError::migration_failed(fmt::format("cannot record migration v{}: {}", m.version, recorded.error())));
    }
    if (auto committed = conn.execute_batch("COMMIT;"); !committed.ok())
      return make_err(DbError::migration_failed("cannot commit: " + committed.error()));
    // Each version commits by itself: if version 4 fails after 3 was applied, 3 stays and the next
    // run resumes at 4.
    log::info(kLogTarget, "applied migration v{}", m.version);
  }
  return {};
}

}  // namespace dorv::db
