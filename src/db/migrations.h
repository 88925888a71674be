#pragma once

#include <span>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "db/db_error.h"
#include "db/schema.h"
#include "platform/result.h"

namespace dorv::db {

// SHA-256 over a version's statement texts concatenated with nothing between them, as 64 lowercase
// hexadecimal digits. This is what schema_version.checksum records.
std::string migration_checksum(std::span<const std::string_view> texts);

// Brings the connection to the newest schema version of migration_table().
//
// First every version already recorded is verified against its stored checksum (all before anything is
// applied), then each missing version runs in its own exclusive transaction and is recorded with the
// time and its checksum. A failing version leaves no trace and the next run retries it; versions
// recorded above the newest known one (a newer program's) are left alone.
// Errors (DbError texts): MigrationFailed "cannot create schema_version: {}", "cannot read schema
// version: {}", "cannot read checksum for v{}: {}" (a missing row reads "Query returned no rows"),
// "cannot begin tx: {}", "migration v{} failed: {}", "cannot record migration v{}: {}",
// "cannot commit: {}"; ChecksumMismatch {version, expected = stored, actual = computed}.
// Threads: the caller has exclusive use of the connection (before it is shared).
Result<void, DbError> run_migrations(Connection& conn);

// The same runner over another migration table (tests use it to present altered texts).
Result<void, DbError> run_migrations(Connection& conn, std::span<const Migration> table);

}  // namespace dorv::db
