#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dorv::db {

// The database layer's error. Variants in their fixed order; to_string() gives the display text the page
// sees, debug_string() the debug form that a few log lines print.
struct DbError {
  enum class Kind {
    ConnectionFailed,
    MigrationFailed,
    QueryFailed,
    EncryptionFailed,
    KeychainError,
    BusyTimeout,
    ChecksumMismatch,
  };
  Kind kind = Kind::QueryFailed;
  std::string text;  // payload of the text variants
  // ChecksumMismatch payload.
  std::uint32_t version = 0;
  std::string expected;
  std::string actual;

  static DbError connection_failed(std::string t) { return {Kind::ConnectionFailed, std::move(t)}; }
  static DbError migration_failed(std::string t) { return {Kind::MigrationFailed, std::move(t)}; }
  static DbError query_failed(std::string t) { return {Kind::QueryFailed, std::move(t)}; }
  static DbError encryption_failed(std::string t) { return {Kind::EncryptionFailed, std::move(t)}; }
  static DbError keychain_error(std::string t) { return {Kind::KeychainError, std::move(t)}; }
  static DbError busy_timeout() { return {Kind::BusyTimeout, {}}; }
  static DbError checksum_mismatch(std::uint32_t v, std::string exp, std::string act) {
    return {Kind::ChecksumMismatch, {}, v, std::move(exp), std::move(act)};
  }

  std::string to_string() const;      // "query failed: ..." etc.
  std::string debug_string() const;   // QueryFailed("...") etc.
};

}  // namespace dorv::db
