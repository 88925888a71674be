/*
 * Drives saving, listing and status changes of deferred shares against a real table, reading
 * columns back with direct SQL where the list does not show them. A saved share starts as pending
 * and the list shows it until its status changes; setting it back to pending brings it back. Tests
 * damage rows or the lock by hand to reach the error paths, and do so last because the store is
 * unusable for other checks afterwards.
 */
#include <gtest/gtest.h>

#include "commands/deferred.h"
#include "db/column_read.h"
#include "store_fixture.h"

namespace dorv::commands {
namespace {

// The id also makes the share uuid, so rows differ by id alone. The three numbers are share index
// 1, total 3 and threshold 2.
SaveDeferredSharePayload share(const std::string& id, std::vector<std::uint8_t> bytes = {1, 2, 3}) {
  return {id, "uuid-" + id, "to@example.com", "from@example.com", 1, 3, 2, std::move(bytes)};
}

const std::string kSaveFailed = "save_deferred_share failed: query failed: failed to add pending share: ";
const std::string kUpdateFailed = "update_deferred_status failed: query failed: failed to update share status: ";

TEST(DeferredShares, SaveListAndDeliver) {
  testing::TestStore store;
  const auto before = db::now_unix_ms();
  auto saved = save_deferred_share(store.db(), share("a"));
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  auto listed = get_all_deferred_shares(store.db());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  const auto& row = (*listed)[0];
  const auto created = row.at("createdAt").get<std::int64_t>();
  // The creation time is the clock's, so it can only be bracketed by readings taken before and
  // after the save.
  EXPECT_GE(created, before);
  EXPECT_LE(created, db::now_unix_ms());
  auto expected = row;
  // Zeroing the one varying member lets the rest be compared as text, which also fixes the member
  // order.
  expected["createdAt"] = 0;
  EXPECT_EQ(expected.dump(),
            R"({"id":"a","shareUuid":"uuid-a","recipientEmail":"to@example.com","senderEmail":"from@example.com",)"
            R"("shareIndex":1,"totalShares":3,"threshold":2,"status":"pending","createdAt":0,"deliveredAt":null})");

  ASSERT_TRUE(update_deferred_status(store.db(), "a", "delivered").ok());
  EXPECT_TRUE(get_all_deferred_shares(store.db())->empty());
  EXPECT_GE(store.scalar("SELECT delivered_at FROM pending_shares WHERE id = 'a'"), created);
  // Going back to pending must clear the delivery time, or a share would be listed as both waiting
  // and delivered.
  ASSERT_TRUE(update_deferred_status(store.db(), "a", "pending").ok());
  auto again = get_all_deferred_shares(store.db());
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE((*again)[0].at("deliveredAt").is_null());
  // An id that matches no row is a successful update of nothing.
  EXPECT_TRUE(update_deferred_status(store.db(), "no-such-id", "cancelled").ok());
}

TEST(DeferredShares, OldestFirstOnlyPendingAndEmptyBytesKept) {
  testing::TestStore store;
  EXPECT_TRUE(get_all_deferred_shares(store.db())->empty());
  ASSERT_TRUE(save_deferred_share(store.db(), share("first", {})).ok());
  // Two saves can fall in the same millisecond; forcing the first back to time 1 makes the order
  // certain.
  store.exec("UPDATE pending_shares SET created_at = 1 WHERE id = 'first';");
  ASSERT_TRUE(save_deferred_share(store.db(), share("second")).ok());
  ASSERT_TRUE(save_deferred_share(store.db(), share("gone")).ok());
  ASSERT_TRUE(update_deferred_status(store.db(), "gone", "cancelled").ok());
  auto listed = get_all_deferred_shares(store.db());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].at("id"), "first");
  EXPECT_EQ((*listed)[1].at("id"), "second");
  EXPECT_EQ(store.scalar("SELECT length(encrypted_share_data) FROM pending_shares WHERE id = 'first'"), 0);
  // Empty text has length 0 too, so the type is checked separately.
  EXPECT_EQ(*store.text("SELECT typeof(encrypted_share_data) FROM pending_shares WHERE id = 'first'"), "blob");
  SaveDeferredSharePayload negative = share("neg");
  negative.share_index = -1;
  ASSERT_TRUE(save_deferred_share(store.db(), negative).ok());
  EXPECT_EQ(store.scalar("SELECT share_index FROM pending_shares WHERE id = 'neg'"), -1);
}

TEST(DeferredShares, ErrorsCarryTheirPrefixesAndLeaveRowsAlone) {
  testing::TestStore store;
  ASSERT_TRUE(save_deferred_share(store.db(), share("dup", {9})).ok());
  auto dup = save_deferred_share(store.db(), share("dup", {7}));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), kSaveFailed + "UNIQUE constraint failed: pending_shares.id");
  // The refused save carried byte 07; still finding 09 shows the stored row was not replaced.
  EXPECT_EQ(*store.text("SELECT hex(encrypted_share_data) FROM pending_shares WHERE id = 'dup'"), "09");

  for (const char* status : {"Delivered", "sent", ""}) {
    auto bad = update_deferred_status(store.db(), "dup", status);
    ASSERT_FALSE(bad.ok());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(bad.error().rfind(kUpdateFailed + "CHECK constraint failed", 0), 0u) << bad.error();
  }

  // One above the largest signed 32-bit value, 2147483647. The column holds it, but the read must
  // refuse it and not wrap to a negative index.
  store.exec("UPDATE pending_shares SET share_index = 2147483648 WHERE id = 'dup';");
  auto out_of_range = get_all_deferred_shares(store.db());
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().rfind("get_all_deferred_shares failed: query failed: row read failed: ", 0), 0u);
  store.exec("UPDATE pending_shares SET share_index = 1, encrypted_share_data = 'text' WHERE id = 'dup';");
  EXPECT_FALSE(get_all_deferred_shares(store.db()).ok());  // the bytes must be a blob

  store.poison();
  EXPECT_EQ(get_all_deferred_shares(store.db()).error(), "lock failed: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace dorv::commands
