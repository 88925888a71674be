/*
 * Turns a DbError into its two texts, one for display and one for debugging. Both switch on the
 * kind, which decides the fields that count: most kinds use the text, a checksum mismatch uses
 * version, expected and actual, and a busy timeout uses none.
 */
#include "db/db_error.h"

#include <fmt/format.h>

#include "platform/debug_text.h"

namespace dorv::db {
namespace {

const char* variant_name(DbError::Kind kind) {
  switch (kind) {
    case DbError::Kind::ConnectionFailed: return "ConnectionFailed";
    case DbError::Kind::MigrationFailed: return "MigrationFailed";
    case DbError::Kind::QueryFailed: return "QueryFailed";
    case DbError::Kind::EncryptionFailed: return "EncryptionFailed";
    case DbError::Kind::KeychainError: return "KeychainError";
    case DbError::Kind::BusyTimeout: return "BusyTimeout";
    case DbError::Kind::ChecksumMismatch: return "ChecksumMismatch";
  }
  // Reached only when the kind holds a value outside the enumerators. With no default case,
  // compilers can warn when a new kind is not listed.
  return "Unknown";
}


}  // namespace

std::string DbError::to_string() const {
  switch (kind) {
    case Kind::ConnectionFailed: return "database connection failed: " + text;
    case Kind::MigrationFailed: return "migration failed: " + text;
    case Kind::QueryFailed: return "query failed: " + text;
    case Kind::EncryptionFailed: return "encryption setup failed: " + text;
    case Kind::KeychainError: return "keychain error: " + text;
    case Kind::BusyTimeout: return "database busy: lock not acquired within timeout";
    case Kind::ChecksumMismatch:
      return fmt::format("migration {} checksum mismatch: expected {}, got {}", version, expected, actual);
  }
  return text;
}

std::string DbError::debug_string() const {
  switch (kind) {
    case Kind::BusyTimeout: return "BusyTimeout";
    case Kind::ChecksumMismatch:
      // Doubled braces print as single literal ones in fmt.
      return fmt::format("ChecksumMismatch {{ version: {}, expected: {}, actual: {} }}", version, platform::debug_quoted(expected),
                         platform::debug_quoted(actual));
    // BusyTimeout and ChecksumMismatch are handled above, so just the kinds that carry a text get
    // here.
    default: return fmt::format("{}({})", variant_name(kind), platform::debug_quoted(text));
  }
}

}  // namespace dorv::db
