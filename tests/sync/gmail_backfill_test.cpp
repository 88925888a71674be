// The storage cap that pauses the Gmail backfill.
#include "sync/gmail_backfill.h"

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_state.h"
#include "sync/sync_state.h"

namespace dorv::sync {
namespace {

using opt = std::optional<std::string>;

TEST(StorageCap, CapBytesTable) {
  struct Case {
    opt mb, preset;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"0", "2gb", 0},                     // 0 MB: no cap, the preset is not read
      {"500", std::nullopt, 524288000},    // a value set_storage_cap would refuse still counts
      {"+1024", std::nullopt, 1073741824},
      {std::nullopt, std::nullopt, 10737418240},  // nothing stored: 10 GiB
      {"abc", "2gb", 2147483648},          // not a number: the preset decides
      {" 5", "5gb", 5368709120},
      {"", "25gb", 26843545600},
      {"-1", "50gb", 53687091200},
      {std::nullopt, "10GB", 0},           // presets are case-sensitive
      {std::nullopt, "unlimited", 0},
      {"99999999999999999999", "2gb", 2147483648},  // beyond 64 bits: not a number
      {"18446744073709551615", std::nullopt, UINT64_MAX},  // saturates
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage_cap_bytes(c.mb, c.preset), c.want) << c.mb.value_or("-") << " / " << c.preset.value_or("-");
}

TEST(StorageCap, PausesAboveNineTenths) {
  auto conn = db::open_in_memory_database();
  ASSERT_TRUE(conn.ok());
  db::DbState db(std::move(conn).value());
  ASSERT_TRUE(db::ensure_sync_kv_table(db).ok());
  auto set = [&](const char* k, const char* v) { ASSERT_TRUE(kv_set(db, k, v).ok()); };

  EXPECT_FALSE(storage_pause_percent(db).has_value());  // nothing measured: never paused
  set("storage.current_db_bytes", "9663676416");         // exactly nine tenths of 10 GiB
  EXPECT_FALSE(storage_pause_percent(db).has_value());
  set("storage.current_db_bytes", "9663676417");
  EXPECT_EQ(storage_pause_percent(db), 90u);
  set("storage.cap_mb", "1024");
  set("storage.current_db_bytes", "1073741824");
  EXPECT_EQ(storage_pause_percent(db), 100u);
  set("storage.cap_mb", "0");
  set("storage.current_db_bytes", "999999999999999");
  EXPECT_FALSE(storage_pause_percent(db).has_value());
  set("storage.cap_mb", "x");
  set("storage.cap_preset", "10GB");
  EXPECT_FALSE(storage_pause_percent(db).has_value());
  set("storage.cap_preset", "2gb");
  set("storage.current_db_bytes", "not a number");
  EXPECT_FALSE(storage_pause_percent(db).has_value());
}

}  // namespace
}  // namespace dorv::sync
