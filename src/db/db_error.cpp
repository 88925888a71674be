#include "db/db_error.h"

#include <fmt/format.h>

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
  return "Unknown";
}

// A text in double quotes with the usual escapes, as debug output shows it.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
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
      return fmt::format("ChecksumMismatch {{ version: {}, expected: {}, actual: {} }}", version, quoted(expected),
                         quoted(actual));
    default: return fmt::format("{}({})", variant_name(kind), quoted(text));
  }
}

}  // namespace dorv::db
