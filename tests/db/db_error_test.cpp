/*
 * Pins the two text forms of database errors: to_string puts a fixed prefix for the kind before
 * the detail, while debug_string writes the kind's name with the detail quoted and escaped. One
 * table of cases drives both checks.
 */
#include "db/db_error.h"

#include <gtest/gtest.h>

using dorv::db::DbError;

TEST(DbError, DisplayAndDebugForms) {
  struct Case {
    DbError error;
    std::string display;
    std::string debug;
  };
  // The debug texts are raw strings, so a backslash in them is a real character: a tab in the
  // detail must come out as a backslash and a t, while the display form passes the tab through
  // unchanged.
  const Case cases[] = {
      {DbError::connection_failed("cannot resolve app data directory"),
       "database connection failed: cannot resolve app data directory",
       R"(ConnectionFailed("cannot resolve app data directory"))"},
      {DbError::migration_failed("migration v2 failed: near \"x\": syntax error"),
       "migration failed: migration v2 failed: near \"x\": syntax error",
       R"(MigrationFailed("migration v2 failed: near \"x\": syntax error"))"},
      {DbError::query_failed("a\\b\nc\td"), "query failed: a\\b\nc\td", R"(QueryFailed("a\\b\nc\td"))"},
      {DbError::encryption_failed("wrong database encryption key"),
       "encryption setup failed: wrong database encryption key",
       R"(EncryptionFailed("wrong database encryption key"))"},
      {DbError::keychain_error("stored salt has wrong length"), "keychain error: stored salt has wrong length",
       R"(KeychainError("stored salt has wrong length"))"},
      {DbError::keychain_error(""), "keychain error: ", R"(KeychainError(""))"},
      {DbError::busy_timeout(), "database busy: lock not acquired within timeout", "BusyTimeout"},
      {DbError::checksum_mismatch(3, "aa", "bb"), "migration 3 checksum mismatch: expected aa, got bb",
       R"(ChecksumMismatch { version: 3, expected: "aa", actual: "bb" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}
