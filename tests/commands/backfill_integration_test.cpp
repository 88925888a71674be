/*
 * Checks the JSON that get_backfill_status builds from two tables of a test store. Rows in
 * sync_state decide which accounts are listed and in what order, and a JSON text in sync_kv gives
 * the phase and counters of an account. Each test fills the tables through the helpers, calls the
 * function once or twice, and compares the array or the error. A stored phase that is missing or
 * cannot be used shows as `not_started` and does not fail the call.
 */
#include <gtest/gtest.h>

#include "commands/backfill.h"
#include "store_fixture.h"

namespace dorv::commands {
namespace {

// The id joins provider and address, so one address can be registered under two providers.
void account(testing::TestStore& store, const std::string& provider, const std::string& email, int created) {
  store.exec("INSERT INTO sync_state (id, account_email, provider, created_at, updated_at) VALUES ('" + provider +
             ":" + email + "', '" + email + "', '" + provider + "', " + std::to_string(created) + ", 0);");
}

// The address comes before the provider here, the reverse of account(), matching the key:
// `fullsync:me@x:outlook:phase`.
void phase(testing::TestStore& store, const std::string& email, const std::string& provider, const std::string& json) {
  store.exec("INSERT INTO sync_kv (key, value, updated_at) VALUES ('fullsync:" + email + ":" + provider +
             ":phase', '" + json + "', 0);");
}

TEST(BackfillStatus, EmptyRegistryGivesEmptyArray) {
  testing::TestStore store;
  auto r = get_backfill_status(store.db());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->dump(), "[]");
}

TEST(BackfillStatus, PhaseTable) {
  testing::TestStore store;
  // An empty `stored` means that no phase row is written. `expected` is the part of the object
  // after the provider.
  const struct {
    std::string email, stored, expected;
  } cases[] = {
      {"none@x", "", R"("phase":"not_started","fetched":null,"estimatedTotal":null)"},
      {"back@x", R"({"phase":"Backfilling","page_token":"t","messages_fetched":250,"estimated_total":1000})",
       R"("phase":"backfilling","fetched":250,"estimatedTotal":1000)"},
      {"noest@x", R"({"phase":"Backfilling","messages_fetched":7,"note":"x"})",
       R"("phase":"backfilling","fetched":7,"estimatedTotal":null)"},
      {"nofetch@x", R"({"phase":"Backfilling"})", R"("phase":"backfilling","fetched":null,"estimatedTotal":null)"},
      {"inc@x", R"({ "cursor" : "c9", "phase" : "Incremental" })",
       R"("phase":"incremental","fetched":null,"estimatedTotal":null)"},
      {"nocursor@x", R"({"phase":"Incremental"})", R"("phase":"not_started","fetched":null,"estimatedTotal":null)"},
      {"broken@x", R"({"phase":)", R"("phase":"not_started","fetched":null,"estimatedTotal":null)"},
      {"neg@x", R"({"phase":"Backfilling","messages_fetched":-1})",
       R"("phase":"not_started","fetched":null,"estimatedTotal":null)"},
      {"dup@x", R"({"phase":"Backfilling","messages_fetched":1,"messages_fetched":2})",
       R"("phase":"not_started","fetched":null,"estimatedTotal":null)"},
      {"trail@x", R"({"phase":"NotStarted"} x)", R"("phase":"not_started","fetched":null,"estimatedTotal":null)"},
  };
  int created = 0;
  for (const auto& c : cases) {
    // Creation times rise with the table index, so result i belongs to case i.
    account(store, "gmail", c.email, ++created);
    if (!c.stored.empty()) phase(store, c.email, "gmail", c.stored);
  }
  auto r = get_backfill_status(store.db());
  ASSERT_TRUE(r.ok());
  // The size is asserted first because the loop below indexes the result by case.
  ASSERT_EQ(r->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Comparing the dumped text also pins the order of the members, which a comparison of JSON
    // values might not.
    EXPECT_EQ((*r)[i].dump(), R"({"email":")" + cases[i].email + R"(","provider":"gmail",)" + cases[i].expected + "}")
        << cases[i].stored;
  }
}

TEST(BackfillStatus, SameAddressTwoProvidersAndYahoo) {
  testing::TestStore store;
  // Inserted out of order on purpose: creation times 2, 1, 3 must come back as gmail, outlook,
  // yahoo.
  account(store, "outlook", "me@x", 2);
  account(store, "gmail", "me@x", 1);
  account(store, "yahoo", "y@x", 3);
  // The phase belongs to address and provider together, so the gmail entry with the same address
  // stays at `not_started`.
  phase(store, "me@x", "outlook", R"({"phase":"Incremental","cursor":"d"})");
  auto r = get_backfill_status(store.db());
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].at("provider"), "gmail");
  EXPECT_EQ((*r)[0].at("phase"), "not_started");
  EXPECT_EQ((*r)[1].at("phase"), "incremental");
  EXPECT_EQ((*r)[2].at("phase"), "not_started");
}

TEST(BackfillStatus, LockAndPrepareFailures) {
  testing::TestStore store;
  store.exec("DROP TABLE sync_state;");
  auto r = get_backfill_status(store.db());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "prepare: no such table: sync_state");
  // The table is still gone, yet the lock error is the one reported, so the lock is checked before
  // any SQL is prepared.
  store.poison();
  EXPECT_EQ(get_backfill_status(store.db()).error(), "lock: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace dorv::commands
