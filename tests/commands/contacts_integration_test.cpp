/*
 * Runs the contact commands against a test store and reads the rows back with plain SQL. The
 * fixture starts each of its tests with one contact, Ann, whose pending list is empty. Addresses
 * are added to that list, then dismissed or approved, and approval moves them into the channels
 * list; both lists are stored as JSON text in the contact row. Error paths are provoked by
 * dropping a table, renaming a column or poisoning the store, which spoils the store for what
 * follows, so those steps come late in a test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/contacts.h"
#include "db/pending.h"
#include "store_fixture.h"

namespace dorv::commands {
namespace {

// Fills in what the tests need and leaves the other members at their defaults; security tier and
// last contact then end up as NULL. The source must be one the table's CHECK accepts, as the "web"
// case below shows.
ContactUpsertPayload contact(const std::string& id, const std::string& email) {
  ContactUpsertPayload c;
  c.id = id;
  c.email = email;
  c.display_name = "Name " + id;
  c.avatar_color = "#123456";
  c.source = "dorv";
  c.channels = "[]";
  c.exchange_count = 2;
  return c;
}

class Contacts : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without its
  // contact.
  void SetUp() override { ASSERT_TRUE(upsert_contact(store.db(), contact("c1", "ann@example.com")).ok()); }
  // Returns the stored JSON text unparsed, so spacing and order count in comparisons.
  std::string pending(const std::string& email = "ann@example.com") {
    return store.text("SELECT pending_addresses FROM contacts WHERE email = '" + email + "'").value_or("<none>");
  }
  testing::TestStore store;
};

TEST_F(Contacts, UpsertWritesTheWholeRowAndReplacesByIdOrEmail) {
  // The conditions are joined into one expression, so a single 1 confirms all of them for the only
  // row.
  EXPECT_EQ(store.scalar("SELECT created_at = updated_at AND nudge_sent_at IS NULL AND security_tier IS NULL "
                         "AND last_contacted IS NULL AND exchange_count = 2 FROM contacts"),
            1);
  EXPECT_EQ(pending(), "[]");
  // The nudge time and the pending address are set so that the next upsert can be seen to clear
  // them: it replaces the row and does not merge into it.
  ASSERT_TRUE(set_nudge_sent_at(store.db(), "ann@example.com", -5).ok());
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {"x@example.com"}).ok());
  ASSERT_TRUE(upsert_contact(store.db(), contact("c1", "ann@example.com")).ok());
  EXPECT_EQ(pending(), "[]");
  EXPECT_EQ(store.scalar("SELECT nudge_sent_at IS NULL FROM contacts"), 1);
  // A new id with Ann's address removes the row c1, since the address is unique as well; one id is
  // left.
  ASSERT_TRUE(upsert_contact(store.db(), contact("c2", "ann@example.com")).ok());
  EXPECT_EQ(*store.text("SELECT group_concat(id) FROM contacts"), "c2");

  auto bad = contact("c3", "bob@example.com");
  bad.source = "web";
  auto r = upsert_contact(store.db(), bad);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 tests for a prefix, leaving the rest of the SQLite message open.
  EXPECT_EQ(r.error().rfind("upsert_contact failed: query failed: failed to upsert contact: CHECK constraint failed", 0),
            0u)
      << r.error();
}

TEST_F(Contacts, MetadataAndNudgeUpdates) {
  // The fixture starts the exchange count at 2, so two updates give 4.
  ASSERT_TRUE(update_contact_metadata(store.db(), "ann@example.com").ok());
  ASSERT_TRUE(update_contact_metadata(store.db(), "ann@example.com").ok());
  EXPECT_EQ(store.scalar("SELECT exchange_count FROM contacts"), 4);
  EXPECT_GT(store.scalar("SELECT last_contacted FROM contacts"), 0);
  // An address without a contact is a success that changes no row.
  EXPECT_TRUE(update_contact_metadata(store.db(), "nobody@example.com").ok());
  ASSERT_TRUE(set_nudge_sent_at(store.db(), "ann@example.com", -7).ok());
  EXPECT_EQ(store.scalar("SELECT nudge_sent_at FROM contacts"), -7);
  store.exec("DROP TABLE contacts;");
  EXPECT_EQ(set_nudge_sent_at(store.db(), "ann@example.com", 1).error(),
            "set_nudge_sent_at failed: query failed: set_nudge_sent_at failed: no such table: contacts");
  EXPECT_EQ(update_contact_metadata(store.db(), "a").error(),
            "update_contact_metadata failed: query failed: increment_exchange_count failed: no such table: contacts");
  // The lock error comes without the "upsert_contact failed" prefix that the SQL errors carry.
  store.poison();
  EXPECT_EQ(upsert_contact(store.db(), contact("x", "y")).error(),
            "lock failed: poisoned lock: another task failed inside");
}

TEST_F(Contacts, AddMergesIgnoringCaseThroughFullUnicodeLowerCase) {
  // Duplicates inside one call are merged too, and the spelling that came first is kept.
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {"Ann.B@Example.com", "ann.b@example.COM", "c@x"}).ok());
  EXPECT_EQ(pending(), R"(["Ann.B@Example.com","c@x"])");
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {"ANN.B@EXAMPLE.COM"}).ok());
  EXPECT_EQ(pending(), R"(["Ann.B@Example.com","c@x"])");
  // Beyond ASCII: Greek capital sigma and Cyrillic lower to the same forms.
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {"ΣΟΦΊΑ@example.gr", "σοφία@example.gr",
                                                                   "ДМИТРИЙ@example.ru", "дмитрий@example.ru"})
                  .ok());
  EXPECT_EQ(pending(), R"(["Ann.B@Example.com","c@x","ΣΟΦΊΑ@example.gr","ДМИТРИЙ@example.ru"])");
  EXPECT_TRUE(add_pending_address(store.db(), "nobody@example.com", {"a@b"}).ok());
  // A stored list that cannot be parsed counts as empty. Adding nothing still writes the list
  // back, which turns the broken text into "[]".
  store.exec("UPDATE contacts SET pending_addresses = 'not json';");
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {}).ok());
  EXPECT_EQ(pending(), "[]");
}

TEST(PendingLists, UnicodeLowerCaseIsTheFullMapping) {
  EXPECT_EQ(db::unicode_lower("ÀÉÎ"), "àéî");
  EXPECT_EQ(db::unicode_lower("İ"), "i\u0307");  // full mapping: one letter becomes two code points
  EXPECT_TRUE(db::same_address("STRASSE@x", "strasse@x"));
  EXPECT_FALSE(db::same_address(" a@x", "a@x"));  // no trimming
  // One element that is not a string empties the whole result; "a" is not rescued.
  EXPECT_TRUE(db::parse_pending_list(R"(["a", 1])").empty());
  EXPECT_TRUE(db::parse_channel_list("{}").empty());
}

TEST_F(Contacts, ReadFailureWritesNothing) {
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {"keep@x"}).ok());
  // A read that fails in the engine (not "no row") must not let the write replace the stored list.
  store.exec("ALTER TABLE contacts RENAME COLUMN pending_addresses TO pending_later;");
  // Add and dismiss both read the list, change it and write it back, so both have to stop when the
  // read fails.
  auto add = add_pending_address(store.db(), "ann@example.com", {"new@x"});
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(add.error(), "add_pending_address failed: query failed: no such column: pending_addresses");
  auto dismiss = dismiss_pending_address(store.db(), "ann@example.com", "keep@x");
  ASSERT_FALSE(dismiss.ok());
  EXPECT_EQ(dismiss.error(), "dismiss_pending_address failed: query failed: no such column: pending_addresses");
  EXPECT_EQ(*store.text("SELECT pending_later FROM contacts"), R"(["keep@x"])");
}

TEST_F(Contacts, ApproveMovesTheAddressToTheChannels) {
  // The channels hold an object and a bare string; approval must carry both over.
  store.exec(R"(UPDATE contacts SET channels = '[{"provider":"gmail","email":"ann@example.com"},"legacy"]';)");
  ASSERT_TRUE(add_pending_address(store.db(), "ann@example.com", {"Work@Example.com", "other@x"}).ok());
  ASSERT_TRUE(approve_pending_address(store.db(), "ann@example.com", "work@example.com").ok());
  EXPECT_EQ(pending(), R"(["other@x"])");
  EXPECT_EQ(*store.text("SELECT channels FROM contacts"),
            R"([{"email":"ann@example.com","provider":"gmail"},"legacy",{"email":"work@example.com","provider":"other"}])");
  // The count is the length of the channels list, bare string included: 2 + 1 = 3.
  EXPECT_EQ(store.scalar("SELECT account_count FROM contacts"), 3);
  // The address is no longer pending, yet approving it again appends another entry and the count
  // becomes 4.
  ASSERT_TRUE(approve_pending_address(store.db(), "ann@example.com", "work@example.com").ok());
  EXPECT_EQ(store.scalar("SELECT account_count FROM contacts"), 4);

  store.exec("UPDATE contacts SET channels = 'garbage';");
  // Unreadable channels are treated as an empty list, so the count drops from 4 to 1.
  ASSERT_TRUE(approve_pending_address(store.db(), "ann@example.com", "z@x").ok());
  EXPECT_EQ(*store.text("SELECT channels FROM contacts"), R"([{"email":"z@x","provider":"other"}])");
  EXPECT_EQ(store.scalar("SELECT account_count FROM contacts"), 1);

  // An unknown contact is an error here, whereas add and dismiss succeed without doing anything.
  auto missing = approve_pending_address(store.db(), "nobody@example.com", "a@x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "approve_pending_address failed: query failed: lookup failed: Query returned no rows");
}

TEST_F(Contacts, DismissRewritesCompactly) {
  store.exec(R"(UPDATE contacts SET pending_addresses = '[ "A@x" , "b@x" ]';)");
  // Nothing matches, but the list is still written back, and that removes the spaces.
  ASSERT_TRUE(dismiss_pending_address(store.db(), "ann@example.com", "nothing@x").ok());
  EXPECT_EQ(pending(), R"(["A@x","b@x"])");
  ASSERT_TRUE(dismiss_pending_address(store.db(), "ann@example.com", "a@X").ok());
  EXPECT_EQ(pending(), R"(["b@x"])");
  EXPECT_TRUE(dismiss_pending_address(store.db(), "nobody@example.com", "b@x").ok());
}

TEST_F(Contacts, ListingReturnsAtMostFiftyContactsWithPendingAddresses) {
  std::string sql;
  // Sixty rows exceed the limit of 50. Columns left out of the INSERT take their table defaults,
  // which the expected JSON below spells out.
  for (int i = 0; i < 60; ++i)
    sql += fmt::format("INSERT INTO contacts (id, email, created_at, updated_at, pending_addresses) "
                       "VALUES ('p{0}', 'p{0}@x', 1, 2, '[\"q{0}@x\"]');",
                       i);
  store.exec(sql);
  auto r = get_pending_addresses(store.db());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 50u);
  // The order of the listing is not fixed here, so the expected text is built from whichever row
  // came first: id "p17" gives "17" and so q17@x.
  const auto& first = (*r)[0];
  EXPECT_EQ(first.dump(), fmt::format(
                              R"({{"id":"{0}","email":"{0}@x","display_name":"","is_dorv_user":false,)"
                              R"("security_tier":null,"account_count":0,"avatar_color":"","source":"suggested",)"
                              R"("is_enterprise":false,"channels":"[]","last_contacted":null,"frequency":0,)"
                              R"("created_at":1,"updated_at":2,"exchange_count":0,"nudge_sent_at":null,)"
                              R"("pending_addresses":"[\"q{1}@x\"]"}})",
                              first.at("id").get<std::string>(), first.at("id").get<std::string>().substr(1)));
  for (const auto& c : *r) EXPECT_NE(c.at("email"), "ann@example.com");  // "[]" is never listed
  // SQLite can keep text in a numeric column, and reading that row as a contact must then fail the
  // whole listing.
  store.exec("UPDATE contacts SET frequency = 'often' WHERE id = 'p0';");
  // With the other rows gone, the limit of 50 cannot leave p0 out of the result.
  store.exec("DELETE FROM contacts WHERE id != 'p0';");
  auto bad = get_pending_addresses(store.db());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("get_pending_addresses failed: query failed: row failed: ", 0), 0u);
}

}  // namespace
}  // namespace dorv::commands
