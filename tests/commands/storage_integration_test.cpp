/*
 * Exercises the storage commands on a real database file and a real attachments folder, both under
 * a temporary data home. Usage adds the database size, write-ahead log included, to the attachment
 * bytes and compares the sum with a cap read from the sync_kv table. The tests set that table
 * directly to reach odd values, use sparse files to reach large sizes, and place symbolic links to
 * show that sizing and clearing stay inside the folder. The fixture must point XDG_DATA_HOME at
 * the store before any command runs, because the commands find their files through it.
 */
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "commands/storage.h"
#include "db/storage.h"
#include "store_fixture.h"

namespace dorv::commands {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes that takes no disk space.
void sparse_file(const fs::path& path, std::uint64_t size) {
  // ASSERT macros return from the enclosing function, so this helper has to return void, and a
  // failure here ends the helper but not the calling test.
  fs::create_directories(path.parent_path());
  // Opening for output creates the file or empties an existing one; truncate() then extends it
  // with a hole. A second call on the same path therefore replaces the size rather than adding to
  // it.
  std::ofstream(path).close();
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

class Storage : public ::testing::Test {
 protected:
  void SetUp() override { store.use_as_data_home(); }
  fs::path attachments() const { return store.data_dir() / "attachments"; }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
  // hands back a null JSON value, so a later at() throws instead of reading an error result.
  nlohmann::ordered_json usage() {
    auto r = get_storage_usage(store.db());
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : nlohmann::ordered_json();
  }
  // Writes the row directly, past the validation in the set commands, so that malformed values can
  // be tested. The strings go into the SQL unescaped and must hold no single quote.
  void kv(const std::string& key, const std::string& value) {
    store.exec("INSERT OR REPLACE INTO sync_kv (key, value, updated_at) VALUES ('" + key + "', '" + value + "', 0);");
  }
  // Measured from the files themselves, as an independent figure for db_bytes. Outside WAL mode
  // there is no log file and it counts as 0.
  std::uint64_t wal_inclusive_size() const {
    const auto main = store.data_dir() / "dorv.db";
    const auto wal = store.data_dir() / "dorv.db-wal";
    return fs::file_size(main) + (fs::exists(wal) ? fs::file_size(wal) : 0);
  }
  testing::TestStore store;
};

TEST_F(Storage, NothingStoredGivesTheDefaults) {
  const auto u = usage();
  // Collects the names in iteration order; ordered_json keeps insertion order, so the comparison
  // also fixes the order of the fields.
  std::vector<std::string> keys;
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"db_bytes", "attachment_bytes", "total_bytes", "cap_bytes", "cap_mb",
                                            "store_attachments", "message_count", "only_secure_remaining"}));
  EXPECT_EQ(u.at("db_bytes"), wal_inclusive_size());
  EXPECT_EQ(u.at("attachment_bytes"), 0);
  EXPECT_EQ(u.at("cap_mb"), 10240);
  // 10240 MB times 1048576 bytes.
  EXPECT_EQ(u.at("cap_bytes"), 10737418240ULL);
  EXPECT_EQ(u.at("store_attachments"), true);
  EXPECT_EQ(u.at("only_secure_remaining"), false);
}

// Mail written since the last checkpoint lives in the write-ahead log: the store's size counts it.
TEST_F(Storage, DatabaseSizeCountsTheWriteAheadLog) {
  store.exec("PRAGMA journal_mode = WAL;");  // as the product's store is opened
  const std::uint64_t before = usage().at("db_bytes").get<std::uint64_t>();
  const std::string body(4000, 'x');
  // Fifty bodies of 4000 bytes add at least 200000 bytes, which the last check expects on top of
  // the earlier size. A matching message row goes in with each body.
  for (int i = 0; i < 50; ++i)
    store.exec("INSERT INTO message_bodies (message_id, body_text) VALUES ('m" + std::to_string(i) + "', '" + body +
               "'); INSERT INTO messages (id, type, account_email, from_email, date, created_at) VALUES ('m" +
               std::to_string(i) + "', 'regular', 'me@x', 'a@x', 1, 0);");
  const auto wal = store.data_dir() / "dorv.db-wal";
  ASSERT_TRUE(fs::exists(wal));
  const auto u = usage();
  EXPECT_EQ(u.at("db_bytes"), wal_inclusive_size());
  EXPECT_GE(u.at("db_bytes").get<std::uint64_t>(), before + 50 * 4000);
}

TEST_F(Storage, CapTable) {
  // A valid storage.cap_mb wins over the preset, so 0 with 5gb stays 0. A value that doesn't parse
  // or is out of range falls through to the preset: 60000 with 25gb gives 25 * 1024 = 25600.
  // Without a usable preset the default of 10240 applies. A leading plus is accepted, while a
  // leading space, a minus sign, trailing letters and a number too big for 64 bits are not; preset
  // names are case-sensitive, so 50GB gives the default.
  const struct {
    std::optional<std::string> cap_mb, preset;
    std::uint64_t expected;
  } cases[] = {
      {"2048", {}, 2048},       {"+2048", {}, 2048},     {"0", "5gb", 0},        {"500", {}, 10240},
      {"60000", "25gb", 25600}, {"1024", {}, 1024},      {"51200", {}, 51200},   {" 2048", {}, 10240},
      {"-0", {}, 10240},        {"2048x", "2gb", 2048},  {{}, "unlimited", 0},   {{}, "50GB", 10240},
      {{}, "50gb", 51200},      {{}, "10gb", 10240},     {"99999999999999999999", "5gb", 5120},
  };
  for (const auto& c : cases) {
    // Rows left by the previous case would otherwise decide this one.
    store.exec("DELETE FROM sync_kv;");
    if (c.cap_mb) kv("storage.cap_mb", *c.cap_mb);
    if (c.preset) kv("storage.cap_preset", *c.preset);
    const auto u = usage();
    EXPECT_EQ(u.at("cap_mb"), c.expected) << c.cap_mb.value_or("-") << " / " << c.preset.value_or("-");
    EXPECT_EQ(u.at("cap_bytes"), c.expected * 1048576);
  }
}

TEST_F(Storage, SetCapValidatesThenStores) {
  // Just outside each end of the range, plus the largest 64-bit value, which must not wrap around
  // into an accepted one.
  for (std::uint64_t bad : {1ULL, 1023ULL, 51201ULL, 18446744073709551615ULL}) {
    auto r = set_storage_cap(store.db(), bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Invalid cap: " + std::to_string(bad) + " MB. Must be 0 (unlimited) or 1024-51200 MB.");
  }
  // Refused values leave no row behind.
  EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM sync_kv WHERE key = 'storage.cap_mb'"), 0);
  // The order matters: 0 is stored last, and the checks below expect unlimited.
  for (std::uint64_t good : {1024ULL, 51200ULL, 0ULL}) ASSERT_TRUE(set_storage_cap(store.db(), good).ok());
  const auto u = usage();
  EXPECT_EQ(u.at("cap_mb"), 0);
  EXPECT_EQ(u.at("only_secure_remaining"), false);
  ASSERT_TRUE(set_store_attachments(store.db(), false).ok());
  EXPECT_EQ(*store.text("SELECT value FROM sync_kv WHERE key = 'storage.store_attachments'"), "false");
  EXPECT_EQ(usage().at("store_attachments"), false);
  // Only the exact lower-case word is accepted as true; TRUE reads as off.
  kv("storage.store_attachments", "TRUE");
  EXPECT_EQ(usage().at("store_attachments"), false);
}

// Cap 1024 MB: 85 % is 912680550 bytes. Sparse files make the store that large without using disk.
TEST_F(Storage, NearTheCapOnlySecureRemainingAtTheBoundary) {
  ASSERT_TRUE(set_storage_cap(store.db(), 1024).ok());
  // Multiplying before dividing keeps the precision: 1073741824 * 85 / 100 is 912680550.4, cut to
  // 912680550.
  const std::uint64_t limit = 1024ULL * 1048576 * 85 / 100;
  // Taken after the cap is stored, since that write could change the database size. The attachment
  // file then fills exactly the rest.
  const std::uint64_t db_bytes = usage().at("db_bytes").get<std::uint64_t>();
  sparse_file(attachments() / "big.bin", limit - db_bytes);
  auto u = usage();
  ASSERT_EQ(u.at("total_bytes"), limit);
  EXPECT_EQ(u.at("only_secure_remaining"), false);  // exactly at 85 %: not above
  // One byte more crosses the threshold, since the comparison is strictly greater.
  sparse_file(attachments() / "big.bin", limit - db_bytes + 1);
  EXPECT_EQ(usage().at("only_secure_remaining"), true);  // above, and no plain read message with a body
  store.exec("INSERT INTO messages (id, type, account_email, from_email, date, created_at, is_read) "
             "VALUES ('bare', 'regular', 'me@x', 'a@x', 1, 0, 1);");  // no body stored: no room to make
  EXPECT_EQ(usage().at("only_secure_remaining"), true);
  // A regular, read message with a stored body is something that could be evicted, so the flag
  // drops although usage is still over the threshold.
  store.exec("INSERT INTO message_bodies (message_id, body_text) VALUES ('m', 'body');"
             "INSERT INTO messages (id, type, account_email, from_email, date, created_at, is_read) "
             "VALUES ('m', 'regular', 'me@x', 'a@x', 1, 0, 1);");
  u = usage();
  EXPECT_EQ(u.at("only_secure_remaining"), false);
  // The message without a body counts too.
  EXPECT_EQ(u.at("message_count"), 2);
}

TEST_F(Storage, SymbolicLinksAreNeitherCountedNorFollowed) {
  testing::TempDir outside;
  // A gigabyte outside the folder: following either link would make the total jump far past 1000.
  sparse_file(outside.path() / "precious.bin", 1 << 30);
  // The only real file under the folder, nested one level down to show that sizing descends into
  // ordinary directories.
  sparse_file(attachments() / "a" / "cached.bin", 1000);
  fs::create_directory_symlink(outside.path(), attachments() / "a" / "link-dir");
  fs::create_symlink(outside.path() / "precious.bin", attachments() / "link-file");
  EXPECT_EQ(db::dir_size(attachments()), 1000u);
  EXPECT_EQ(usage().at("attachment_bytes"), 1000);

  store.exec("INSERT INTO messages (id, type, account_email, from_email, date, created_at) "
             "VALUES ('m', 'regular', 'me@x', 'a@x', 1, 0);"
             "INSERT INTO attachments_metadata (id, message_id, filename, is_cached, cache_path, created_at) "
             "VALUES ('att', 'm', 'f.pdf', 1, '/x/f.pdf', 0);");
  auto freed = clear_attachment_cache(store.db());
  ASSERT_TRUE(freed.ok()) << freed.error();
  // The freed figure is what the folder held before clearing, with links adding nothing.
  EXPECT_EQ(*freed, 1000);
  EXPECT_TRUE(fs::exists(outside.path() / "precious.bin"));  // the link's target survives
  EXPECT_TRUE(fs::is_directory(attachments()));
  EXPECT_TRUE(fs::is_empty(attachments()));
  EXPECT_EQ(store.scalar("SELECT is_cached + (cache_path IS NULL) FROM attachments_metadata"), 1);

  // The cache folder itself replaced by a link: only the link goes, a real empty folder comes back.
  fs::remove(attachments());
  fs::create_directory_symlink(outside.path(), attachments());
  // A link in place of the root is not followed either, so the size is 0 and not a gigabyte.
  EXPECT_EQ(usage().at("attachment_bytes"), 0);
  ASSERT_TRUE(clear_attachment_cache(store.db()).ok());
  EXPECT_TRUE(fs::exists(outside.path() / "precious.bin"));
  EXPECT_FALSE(fs::is_symlink(attachments()));
}

TEST_F(Storage, ClearWithoutFolderStillResetsMetadata) {
  store.exec("INSERT INTO messages (id, type, account_email, from_email, date, created_at) "
             "VALUES ('m', 'regular', 'me@x', 'a@x', 1, 0);"
             "INSERT INTO attachments_metadata (id, message_id, filename, is_cached, cache_path, created_at) "
             "VALUES ('att', 'm', 'f.pdf', 1, '/x/f.pdf', 0);");
  auto freed = clear_attachment_cache(store.db());
  ASSERT_TRUE(freed.ok());
  // No folder means nothing freed, and it is not treated as an error. The folder is not created as
  // a side effect.
  EXPECT_EQ(*freed, 0);
  EXPECT_FALSE(fs::exists(attachments()));
  EXPECT_EQ(store.scalar("SELECT is_cached FROM attachments_metadata"), 0);
}

TEST_F(Storage, RefetchStampsTheAccessTimeAndEchoesTheProvider) {
  auto missing = refetch_message_body(store.db(), "nope", "gmail");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Message not found: nope");
  store.exec("INSERT INTO messages (id, type, account_email, from_email, date, created_at) "
             "VALUES ('m', 'regular', 'me@x', 'a@x', 1, 0);");
  // The provider is only echoed into the message: an unknown name is accepted as it is.
  auto queued = refetch_message_body(store.db(), "m", "whatever");
  ASSERT_TRUE(queued.ok());
  EXPECT_EQ(*queued, "Message m queued for re-fetch from whatever on next sync cycle.");
  // The insert gave no access time, so a positive value must come from the command.
  EXPECT_GT(store.scalar("SELECT last_accessed_at FROM messages WHERE id = 'm'"), 0);
  // Last in the test, because every later use of this store would meet the poisoned lock.
  store.poison();
  EXPECT_EQ(get_storage_usage(store.db()).error(), "lock: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace dorv::commands
