/*
 * Checks the sync-switch and connected-account commands against a migrated temporary database.
 * Each test gets its own TestStore, calls a command through its DbState, and compares the JSON or
 * the stored row; raw SQL puts rows into states the commands would not write themselves. Poisoning
 * the lock shows which checks run before the database is touched.
 */
#include <gtest/gtest.h>

#include "commands/settings.h"
#include "db/registry.h"
#include "db/settings.h"
#include "store_fixture.h"

namespace dorv::commands {
namespace {

TEST(SyncSettings, NewDatabaseGetsSeventeenSwitchesOnInOrder) {
  testing::TestStore store;
  auto r = get_sync_settings(store.db());
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& list = r->at("settings");
  ASSERT_EQ(list.size(), 17u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Comparing the dumped text pins the field order and the boolean type as well as the key at
    // position i.
    EXPECT_EQ(list[i].dump(), R"({"key":")" + std::string(db::kSyncSettingKeys[i]) + R"(","enabled":true})");
  }
}

TEST(SyncSettings, UpdateStoresAndDefaultsDoNotTurnItBackOn) {
  testing::TestStore store;
  ASSERT_TRUE(update_sync_setting(store.db(), "sync.signatures", false).ok());
  // Switches are stored as the text 0 or 1, not as JSON booleans.
  EXPECT_EQ(*store.text("SELECT value FROM user_settings WHERE key = 'sync.signatures'"), "0");
  auto r = get_sync_settings(store.db());
  ASSERT_TRUE(r.ok());
  for (const auto& s : r->at("settings")) {
    EXPECT_EQ(s.at("enabled").get<bool>(), s.at("key") != "sync.signatures") << s.dump();
  }
  // A stored word instead of a digit reads as off, even the word true.
  store.exec("UPDATE user_settings SET value = 'true' WHERE key = 'sync.crash_reports';");
  for (const auto& s : get_sync_settings(store.db())->at("settings")) {
    if (s.at("key") == "sync.crash_reports") {
      EXPECT_FALSE(s.at("enabled").get<bool>());
    }
  }
}

TEST(SyncSettings, UnknownKeysAreRefusedBeforeTheDatabase) {
  testing::TestStore store;
  store.poison();  // proves the key check runs first
  // Wrong case, a missing last letter, a bare prefix and a foreign key: only an exact match is
  // accepted.
  for (const char* key : {"sync.Signatures", "sync.signature", "sync.", "other"}) {
    auto r = update_sync_setting(store.db(), key, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Unknown sync setting key: ") + key);
  }
  // A valid key gets past the check and so meets the poisoned lock.
  EXPECT_EQ(update_sync_setting(store.db(), "sync.signatures", true).error(),
            "DB lock: poisoned lock: another task failed inside");
}

TEST(ConnectedAccounts, OldestIsPrimaryAndStatusIsMapped) {
  testing::TestStore store;
  auto empty = get_connected_accounts(store.db());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->dump(), "[]");
  {
    // The inner block releases this guard before exec() below takes the same lock.
    auto guard = store.db().lock();
    auto& conn = guard.value().connection();
    // The newer account (20) goes in before the older one (10), so gmail coming first proves
    // ordering by time rather than by insertion.
    ASSERT_TRUE(db::upsert_sync_state(conn, db::new_registry_row("outlook", "b@x", 20)).ok());
    ASSERT_TRUE(db::upsert_sync_state(conn, db::new_registry_row("gmail", "a@x", 10)).ok());
  }
  store.exec("UPDATE sync_state SET sync_status = 'syncing', last_sync_at = 5 WHERE provider = 'outlook';");
  auto r = get_connected_accounts(store.db());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(),
            R"([{"provider":"gmail","email":"a@x","is_primary":true,"status":"connected","last_sync_at":null},)"
            R"({"provider":"outlook","email":"b@x","is_primary":false,"status":"reconnecting","last_sync_at":5}])");
  store.exec("UPDATE sync_state SET sync_status = 'error' WHERE provider = 'outlook';");
  EXPECT_EQ((*get_connected_accounts(store.db()))[1].at("status"), "disconnected");
  // A missing table yields an empty list, not an error.
  store.exec("DROP TABLE sync_state;");
  EXPECT_EQ(get_connected_accounts(store.db())->dump(), "[]");
}

}  // namespace
}  // namespace dorv::commands
