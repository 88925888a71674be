#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/db_error.h"
#include "platform/credential_store.h"
#include "platform/result.h"

namespace dorv::db {

class DbState;

inline constexpr std::string_view kDatabaseFileName = "dorv.db";
// Prefix of the salt entry's user name; the primary address follows after a hyphen.
inline constexpr std::string_view kSaltEntryPrefix = "dorv-db-salt";
inline constexpr std::uint32_t kDbKeyIterations = 600000;

// The credential-store user name of the salt of the database keyed for `primary_email`:
// "dorv-db-salt-{address}".
std::string salt_entry_name(std::string_view primary_email);

using DbKey = std::array<std::uint8_t, 32>;

// PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes (unchanged: no trimming, no case folding) with the
// 32-byte salt, 600000 iterations, 32 bytes of output. Costs a noticeable fraction of a second.
// Callers wipe the key (platform::secure_wipe) when done with it.
DbKey derive_db_key(std::span<const std::uint8_t, 32> salt, std::string_view password);

// Opens the encrypted database "dorv.db" in `data_dir` for the primary address `primary_email`:
// creates the directory (new folders private), reads or creates the per-address salt in `store`
// (entry "dorv-db-salt-{address}", 64 lowercase hex digits), derives the key, keys the connection with
// the raw key, applies the cipher settings, proves the key on the file before anything writes to it,
// applies the connection settings and runs the migrations.
// `data_dir` std::nullopt means the data directory could not be resolved.
// Errors (DbError, exact texts): ConnectionFailed "cannot resolve app data directory",
// "cannot create data directory: {}", SQLite's open text, "database configuration failed: {}";
// KeychainError with the store's text, "invalid salt hex: {}", "stored salt has wrong length",
// "RNG failure"; EncryptionFailed with SQLite's text or "wrong database encryption key" (the file is
// then left unchanged); the migration runner's errors unchanged. On failure the connection is closed;
// a created directory or a freshly written salt stays.
// Threads: any; blocking (key derivation). Touches no shared state but the credential store.
Result<Connection, DbError> open_database(std::string_view primary_email, platform::CredentialStore& store,
                                          const std::optional<std::filesystem::path>& data_dir);

// The same in the user's data directory (platform::resolve_data_dir()).
Result<Connection, DbError> open_database(std::string_view primary_email, platform::CredentialStore& store);

// The stand-in database of a run without a usable primary account: an unkeyed in-memory connection,
// with no pragmas, migrated (a migration error is ignored: the connection is still answered). Its content
// lives as long as the connection. Error: ConnectionFailed with SQLite's text when it cannot be opened.
Result<Connection, DbError> open_in_memory_database();

// Creates the sync_kv table when it is missing, under the DbState lock.
// Errors: the lock's text ("poisoned lock: another task failed inside") or SQLite's text.
Result<void, std::string> ensure_sync_kv_table(DbState& db);

// Creates the indexes the inbox queries rely on for speed (not part of the versioned schema).
// Both opens call it; a failure is logged and costs only speed.
void ensure_query_indexes(Connection& conn);

}  // namespace dorv::db
