/*
 * Runs the inbox commands on a store with the full schema: listing, flag updates, search, sent
 * excerpts and deleted ids. Rows are written by SQL text built in the helpers, bodies before their
 * messages so that the search index sees both; the commands then read them under the store's lock.
 * Exact error texts, key order and row order are compared because they form the contract with the
 * page. Tests that use a connection directly hold the lock themselves and must let go of it before
 * calling another command.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/inbox.h"
#include "commands/inbox_query.h"
#include "db/column_read.h"
#include "db/database.h"
#include "db/kv_read.h"
#include "store_fixture.h"

namespace dorv::commands {
namespace {

using nlohmann::ordered_json;

// A message row with the schema's defaults; `cols`/`vals` add columns (each starting with ", ").
std::string message(const std::string& id, std::int64_t date, const std::string& cols = "",
                    const std::string& vals = "") {
  // The column additions fill the first placeholder and the value additions the last, so both need
  // the same number of entries. Text is pasted in unescaped: an id or body containing a single
  // quote would break the statement.
  return fmt::format(
      "INSERT INTO messages (id, type, account_email, from_email, from_name, subject, snippet, date, created_at{}) "
      "VALUES ('{}', 'regular', 'me@example.com', 'a@example.com', 'Ann', 'subject {}', 'snippet {}', {}, 0{});",
      cols, id, id, id, date, vals);
}

// A message with its body: the body first, then its row (whose insert indexes both), as the import writes them.
std::string message_with_body(const std::string& id, std::int64_t date, const std::string& body,
                              const std::string& cols = "", const std::string& vals = "") {
  // Returns two statements in one string, which the store runs as a batch.
  return fmt::format("INSERT INTO message_bodies (message_id, body_text) VALUES ('{}', '{}');", id, body) +
         message(id, date, cols, vals);
}

// The page's rows, from the text the inbox commands write.
ordered_json rows(const TextResult& page) { return ordered_json::parse(page.value().text); }

std::vector<std::string> ids(const ordered_json& array) {
  std::vector<std::string> out;
  for (const auto& m : array) out.push_back(m.at("id").get<std::string>());
  return out;
}

// Five visible messages and four hidden ones, created anew for every test. The hidden ones have
// the newest dates, 900 to 903, so a filter that let one through would put it at the top of the
// list and not somewhere near the end.
class Inbox : public ::testing::Test {
 protected:
  void SetUp() override {
    store.exec(message("plain-old", 100) + message("plain-new", 500) +
               message("blue", 300, ", security_tier", ", 'blue'") +
               message("green-old", 200, ", security_tier", ", 'green'") +
               message("green-new", 400, ", security_tier", ", 'green'") +
               message("archived", 900, ", is_archived", ", 1") + message("spam", 901, ", is_spam", ", 1") +
               message("draft", 902, ", is_draft", ", 1") + message("deleted", 903, ", is_deleted", ", 1"));
  }
  testing::TestStore store;
};

TEST_F(Inbox, FilterAndOrderTable) {
  // An absent limit or offset means the command's default, which is different from 0: limit 0
  // answers no rows. Without a tier, the tier command groups green before blue before untiered and
  // sorts by date within each group, so green-old (200) precedes blue (300) and plain-new (500).
  // An offset past the end gives an empty page, not an error.
  const struct {
    std::optional<std::string> tier;
    bool by_tier_command;
    std::optional<std::uint32_t> limit, offset;
    std::vector<std::string> expected;
  } cases[] = {
      {{}, false, {}, {}, {"plain-new", "green-new", "blue", "green-old", "plain-old"}},
      {{}, false, 2, {}, {"plain-new", "green-new"}},
      {{}, false, 2, 2, {"blue", "green-old"}},
      {{}, false, 0, {}, {}},
      {{}, false, {}, 99, {}},
      {{}, true, {}, {}, {"green-new", "green-old", "blue", "plain-new", "plain-old"}},
      {"green", true, {}, {}, {"green-new", "green-old"}},
      {"red", true, {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto result = c.by_tier_command ? get_inbox_by_tier(store.db(), c.tier, c.limit, c.offset)
                                    : get_cached_inbox(store.db(), c.limit, c.offset);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(ids(rows(result)), c.expected);
  }
}

TEST_F(Inbox, DefaultLimitIsFiftyNewestFirst) {
  std::string sql;
  // Dates 1000 to 1059 are all newer than the fixture's, so bulk-59 leads. With the five visible
  // fixture rows 65 messages qualify, and the default cuts them to 50.
  for (int i = 0; i < 60; ++i) sql += message(fmt::format("bulk-{:02}", i), 1000 + i);
  store.exec(sql);
  auto result = get_cached_inbox(store.db(), std::nullopt, std::nullopt);
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(rows(result).size(), 50u);
  EXPECT_EQ(rows(result)[0].at("id"), "bulk-59");
}

TEST_F(Inbox, CachedMessageHasSeventeenKeysInOrder) {
  store.exec(message("full", 7000, ", provider, is_read, is_secure, has_attachments, label_ids, content_type",
                     ", 'outlook', 1, 1, 1, '[\"INBOX\"]', 'text/html'"));
  // Date 7000 is the newest in the store, so a limit of 1 selects just this row.
  auto result = get_cached_inbox(store.db(), 1, std::nullopt);
  ASSERT_TRUE(result.ok());
  // The flags stored as 0 and 1 come out as booleans. The label list stays the stored text, hence
  // its escaped quotes, and is not parsed into an array.
  EXPECT_EQ(result->text,
            R"([{"id":"full","type":"regular","provider":"outlook","from_name":"Ann","from_email":"a@example.com","subject":"subject full",)"
            R"("snippet":"snippet full","date":7000,"is_read":true,"is_starred":false,"is_sent":false,)"
            R"("is_draft":false,"is_secure":true,"security_tier":null,"content_type":"text/html",)"
            R"("has_attachments":true,"label_ids":"[\"INBOX\"]"}])");
}

TEST_F(Inbox, StatementTextAndBoundParameters) {
  InboxFilter f;
  f.account_email = "x@example.com";
  f.is_starred = true;
  f.security_tier = "blue";
  const std::string sql = inbox_statement(f);
  // Parameters are numbered in the order the filters appear, so adding one shifts those after it:
  // the account takes ?1, starred ?2, the tier ?3, then limit and offset. The four exclusions
  // nobody asked to change are written as constants and take no number.
  EXPECT_NE(sql.find(" FROM messages WHERE account_email = ?1 AND is_archived = 0 AND is_spam = 0 AND is_draft = 0 "
                     "AND is_deleted = 0 AND is_starred = ?2 AND security_tier = ?3\n         ORDER BY date DESC "
                     "LIMIT ?4 OFFSET ?5"),
            std::string::npos)
      << sql;
  // A value that looks like SQL stays a value.
  f = {};
  f.account_email = "' OR 1=1 --";
  // The page writer works on a bare connection, so the lock is taken here and held while it runs.
  auto guard = store.db().lock();
  std::string page;
  ASSERT_TRUE(write_inbox_page(guard.value().connection(), f, page).ok());
  // No account has that odd address, so the page is an empty array; pasted into the statement it
  // would have matched other rows.
  EXPECT_EQ(page, "[]");
}

// One unreadable column fails the whole page with that column's error; with several, the first in the
// statement's order names it, shown to the page or not.
TEST_F(Inbox, UnreadableRowFailsTheWholePage) {
  // Indexes are positions in the statement, not in the page: provider_labels is column 27 though
  // the page has seventeen keys. When share_uuid (24) and created_at (13) are both bad, 13 is
  // reported, whichever the UPDATE set first. The value 4294967296 is 2 to the 32nd, too large for
  // a 32-bit integer.
  const struct {
    const char* set;
    const char* error;
  } cases[] = {
      {"is_read = 'yes'", "Invalid column type Text at index: 14, name: is_read"},
      {"is_read = 4294967296", "Integral value out of range at index: 14, value: 4294967296"},
      {"provider_labels = X'00', is_read = 'yes'", "Invalid column type Text at index: 14, name: is_read"},
      {"provider_labels = X'00'", "Invalid column type Blob at index: 27, name: provider_labels"},
      {"share_uuid = X'07', created_at = 'x'", "Invalid column type Text at index: 13, name: created_at"},
      {"share_uuid = X'07'", "Invalid column type Blob at index: 24, name: share_uuid"},
      {"snoozed_until = 'soon', thread_id = X'01'", "Invalid column type Blob at index: 1, name: thread_id"},
      {"snoozed_until = 'soon'", "Invalid column type Text at index: 21, name: snoozed_until"},
  };
  for (const auto& c : cases) {
    // The savepoint confines the damage to one case; without the rollback below, the next case
    // would inherit the bad column and might report that one.
    store.exec(std::string("SAVEPOINT c; UPDATE messages SET ") + c.set + " WHERE id = 'blue';");
    auto result = get_cached_inbox(store.db(), std::nullopt, std::nullopt);
    ASSERT_FALSE(result.ok()) << c.set;
    EXPECT_EQ(result.error(), std::string("query failed: query failed: row read failed: ") + c.error);
    store.exec("ROLLBACK TO c; RELEASE c;");
  }
}

TEST_F(Inbox, FlagUpdateWritesOnlyGivenFlags) {
  // With no flag given there is nothing to write, and the call still succeeds.
  ASSERT_TRUE(update_message_flags(store.db(), "blue", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt)
                  .ok());
  auto r = update_message_flags(store.db(), "blue", false, true, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->is_null());
  // Read is the tens digit and starred the units digit, so 1 means unread and starred.
  EXPECT_EQ(store.scalar("SELECT is_read * 10 + is_starred FROM messages WHERE id = 'blue'"), 1);
  ASSERT_TRUE(update_message_flags(store.db(), "blue", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(store.scalar("SELECT is_archived FROM messages WHERE id = 'blue'"), 1);
  // Updating an id that does not exist is no error either.
  EXPECT_TRUE(update_message_flags(store.db(), "nobody", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt).ok());
  // Comes last, as no later check in this test could use the table.
  store.exec("DROP TABLE messages;");
  auto failed = update_message_flags(store.db(), "blue", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "flag update failed: no such table: messages");
}

TEST_F(Inbox, PoisonedLockTexts) {
  store.poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(get_cached_inbox(store.db(), {}, {}).error(), "DB lock: " + poisoned);
  EXPECT_EQ(search_messages(store.db(), "x", {}).error(), "DB lock: " + poisoned);
  // This command's prefix is "lock: ", where the others say "DB lock: ".
  EXPECT_EQ(get_sent_email_bodies(store.db(), {}).error(), "lock: " + poisoned);
  EXPECT_EQ(get_deleted_message_ids(store.db()).error(), "DB lock: " + poisoned);
  EXPECT_EQ(update_message_flags(store.db(), "a", true, {}, {}, {}, {}).error(), "DB lock: " + poisoned);
}

TEST_F(Inbox, SearchUsesTheFullTextIndexAndRanks) {
  store.exec(message_with_body("creme", 10, "Une crème brûlée pour deux") +
             message_with_body("other", 11, "nothing here"));
  auto hits = search_messages(store.db(), "creme", std::nullopt);
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  const auto& hit = (*hits)[0];
  EXPECT_EQ(hit.at("id"), "creme");
  std::vector<std::string> keys;
  for (const auto& [k, v] : hit.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "fromName", "fromEmail", "subject", "snippet", "date", "isRead",
                                            "securityTier", "rank"}));
  EXPECT_TRUE(hit.at("rank").is_number_float());
  auto none = search_messages(store.db(), "zebra", std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // The plan reads the index, not a scan of messages.
  auto guard = store.db().lock();
  auto plan = guard.value().connection().prepare(std::string("EXPLAIN QUERY PLAN ") + kSearchStatement);
  ASSERT_TRUE(plan.ok());
  plan->bind(1, std::string_view("creme")).bind(2, std::int64_t{50});
  // Column 3 of a query plan row holds its readable description; the lines are joined so they can
  // be searched together.
  std::string details;
  while (plan->step().value_or(false)) details += plan->get_text(3).value_or("") + "\n";
  EXPECT_NE(details.find("VIRTUAL TABLE INDEX"), std::string::npos) << details;
  EXPECT_EQ(details.find("SCAN m"), std::string::npos) << details;  // messages rows by rowid only
}

// The hits are the index's own best matches in its own rank order, whatever way the statement picks them:
// the same rows and exactly the same ranks as the full-text table's "ORDER BY rank", best first, for a
// word, a phrase, several words and OR, also when a later call reuses the statement with another limit.
TEST_F(Inbox, SearchAnswersTheIndexsBestMatchesByItsRank) {
  std::string sql;
  for (int i = 0; i < 40; ++i) {
    std::string body;
    // Word counts vary from row to row to spread the ranks. Row 3 gets 1 + 21 % 13 = 9 times
    // walrus and three groups of the other words; row 5 gets 10 and none.
    for (int w = 0; w < 1 + (i * 7) % 13; ++w) body += " walrus";
    for (int w = 0; w < i % 5; ++w) body += " tusk ice floe";
    sql += message_with_body(fmt::format("w{:02}", i), i, body);
  }
  // Rows of equal rank, so that the order of equal ranks and a limit falling among them count too.
  for (int i = 0; i < 12; ++i) sql += message_with_body(fmt::format("t{:02}", i), 100 + i, "walrus tusk ice floe");
  store.exec(sql);
  for (const char* query : {"walrus", "floe", "\"tusk ice\"", "walrus tusk", "walrus OR floe"}) {
    // The limit goes from 10 down to 3 and up to 40, so a reused statement that kept an earlier
    // limit would return the wrong number of hits.
    for (const std::uint32_t limit : {10u, 3u, 40u}) {
      auto hits = search_messages(store.db(), query, limit);
      ASSERT_TRUE(hits.ok()) << hits.error();
      std::vector<std::pair<std::string, double>> expected;
      {
        // The inner block ends the lock's life before the next round searches again.
        auto guard = store.db().lock();
        auto ref = guard.value().connection().prepare(
            "SELECT m.id, s.rank FROM search_index s JOIN messages m ON m.rowid = s.rowid "
            "WHERE search_index MATCH ?2 ORDER BY s.rank LIMIT ?1");
        ASSERT_TRUE(ref.ok());
        // Binding order does not matter here, because the statement numbers its parameters: ?1 is
        // the limit and ?2 the query.
        ref->bind(1, std::int64_t{limit}).bind(2, std::string_view(query));
        while (ref->step().value_or(false)) expected.emplace_back(*ref->get_text(0), *db::get_double(*ref, 1));
      }
      ASSERT_EQ(hits->size(), expected.size()) << query;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*hits)[i].at("id"), expected[i].first) << query << ": hit " << i << " of " << limit;
        // Compared without a tolerance on purpose: both sides should get the number from the same
        // rank function, so even a tiny difference means the command computed something else.
        EXPECT_EQ((*hits)[i].at("rank").get<double>(), expected[i].second) << query << ": hit " << i << " of " << limit;
      }
    }
  }
}

TEST_F(Inbox, SearchErrorsAreClassifiedByTheEnginesText) {
  // A lone operator is a syntax error to the engine and is reported as an invalid query. An
  // unclosed quote gets a different engine text, without the syntax wording, and so falls under
  // the general failure prefix.
  auto syntax = search_messages(store.db(), "AND", std::nullopt);
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().rfind("Invalid search query: query failed: search row read failed: fts5: syntax error near",
                                 0),
            0u)
      << syntax.error();
  auto unterminated = search_messages(store.db(), "\"abc", std::nullopt);
  ASSERT_FALSE(unterminated.ok());
  EXPECT_EQ(unterminated.error(), "Search failed: query failed: search row read failed: unterminated string");
}

// A search holds the store lock while it runs, so neither a huge query nor a slow one may keep sync and
// every other command waiting.
TEST_F(Inbox, SearchIsBoundedInQueryLengthAndTime) {
  // A single transaction around the 1100 inserts keeps the setup quick.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 1100; ++i) sql += message_with_body(fmt::format("w{}", i), i, "walrus tusk");
  store.exec(sql + "COMMIT;");

  std::string longest;
  while (longest.size() + 10 <= kMaxSearchQueryBytes) longest += longest.empty() ? "walrus" : " OR walrus";
  // The loop stops at 6 + 101 * 10 = 1016 bytes, since one more " OR walrus" would make 1026.
  // Eight spaces then fill it to exactly the limit without changing its meaning.
  longest.append(kMaxSearchQueryBytes - longest.size(), ' ');
  ASSERT_EQ(longest.size(), 1024u);
  auto accepted = search_messages(store.db(), longest, 5);
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(accepted->size(), 5u);

  // One byte over the limit, then a full 1048576 bytes; the message gives the actual size in both
  // cases.
  for (const std::size_t size : {std::size_t{1025}, std::size_t{1} << 20}) {
    auto refused = search_messages(store.db(), std::string(size, 'a'), std::nullopt);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), fmt::format("Invalid search query: query failed: search query too long: {} bytes "
                                           "(at most 1024)",
                                           size));
  }

  // A search still running at its time limit is stopped, and the lock is free again at once: one of
  // several words, and one word, whose matches the rank function reads by itself.
  for (const char* query : {"walrus OR tusk*", "tusk"}) {
    // A limit of 0 ms is already used up when the search starts, so the stop does not depend on
    // the machine's speed.
    auto stopped = search_messages_within(store.db(), query, std::nullopt, std::chrono::milliseconds(0));
    ASSERT_FALSE(stopped.ok()) << query;
    EXPECT_EQ(stopped.error(), "Search failed: query failed: search took longer than 0 ms and was stopped") << query;
    // Stopping must not stick to the connection: the very next search has to run to its end.
    auto after = search_messages(store.db(), "tusk", 2);
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->size(), 2u);
  }
}

TEST_F(Inbox, SearchLimitDefaultsToFifty) {
  std::string sql;
  for (int i = 0; i < 55; ++i) sql += message_with_body(fmt::format("w{}", i), i, "walrus");
  store.exec(sql);
  EXPECT_EQ(search_messages(store.db(), "walrus", std::nullopt)->size(), 50u);
  EXPECT_EQ(search_messages(store.db(), "walrus", 3)->size(), 3u);
}

TEST_F(Inbox, SentBodiesAreFiveHundredCharacterExcerpts) {
  std::string body;
  // Tells characters from bytes: the 500-character excerpt has 1000 bytes, while a cut at 500
  // bytes would keep only 250 characters.
  for (int i = 0; i < 600; ++i) body += "é";  // two bytes each, one character
  store.exec(message_with_body("sent", 50, body, ", is_sent", ", 1") +
             message_with_body("sent-deleted", 40, "short", ", is_sent, is_deleted", ", 1, 1") +
             message("sent-without-body", 30, ", is_sent", ", 1"));
  auto r = get_sent_email_bodies(store.db(), std::nullopt);
  ASSERT_TRUE(r.ok());
  // Deleted sent mail is included, and a message with no stored body is listed with an empty text
  // and not dropped.
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].dump().substr(0, 20), R"({"id":"sent","body":)");
  EXPECT_EQ((*r)[0].at("body").get<std::string>().size(), 1000u);
  EXPECT_EQ((*r)[1].at("timestamp"), 40);
  EXPECT_EQ((*r)[2].at("body"), "");
  // A negative limit answers all the rows.
  EXPECT_EQ(get_sent_email_bodies(store.db(), -1)->size(), 3u);
}

TEST_F(Inbox, DeletedIdsSkipUnreadableRows) {
  store.exec(message("gone", 1, ", is_deleted", ", 1"));
  // The id holds the bytes of "42" but as a blob, so it cannot be read as text. Here such a row is
  // left out, whereas in an inbox page it fails the whole call.
  store.exec("INSERT INTO messages (id, type, account_email, from_email, date, created_at, is_deleted) "
             "VALUES (X'3432', 'regular', 'me@example.com', 'a@example.com', 1, 0, 1);");  // a blob id
  // Inserted last though its name sorts first, so a list sorted by id would differ from the
  // expected one.
  store.exec(message("a-last", 2, ", is_deleted", ", 1"));
  // Read through the index of deleted mail that every open makes, the list is the one reading every row
  // gives: the same ids in the order the table holds them, not sorted by id.
  auto read_every_row = get_deleted_message_ids(store.db());
  ASSERT_TRUE(read_every_row.ok());
  // The temporary guard lives until the end of this statement, so the lock is free when the next
  // command needs it.
  db::ensure_query_indexes(store.db().lock().value().connection());
  auto r = get_deleted_message_ids(store.db());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, *read_every_row);
  EXPECT_EQ(r->get<std::vector<std::string>>(), (std::vector<std::string>{"deleted", "gone", "a-last"}));
}

TEST(ReadKvValue, AbsentWhenMissingUnreadableOrWithoutTable) {
  testing::TestStore store;
  // The second value is the byte of "5" stored as a blob, to be told apart from text.
  store.exec("INSERT INTO sync_kv (key, value, updated_at) VALUES ('a', 'x', 0), ('n', X'35', 0);");
  auto guard = store.db().lock();
  auto& conn = guard.value().connection();
  EXPECT_EQ(db::read_kv_value(conn, "a"), "x");
  EXPECT_EQ(db::read_kv_value(conn, "missing"), std::nullopt);
  EXPECT_EQ(db::read_kv_value(conn, "n"), std::nullopt);  // a blob, not text
  // A missing table is treated like a missing key, so callers cannot tell the two apart.
  ASSERT_TRUE(conn.execute_batch("DROP TABLE sync_kv;").ok());
  EXPECT_EQ(db::read_kv_value(conn, "a"), std::nullopt);
}

}  // namespace
}  // namespace dorv::commands
