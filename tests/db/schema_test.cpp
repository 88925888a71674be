/*
 * Runs SQL against a freshly migrated in-memory database to pin the schema and the effects that
 * follow a write. The fixture opens the connection, its helpers write rows and read results back
 * as text, and the tests compare those texts. After the object lists and the refused values, the
 * tests follow writes to messages, bodies and attachments into the search index, the thread
 * counters and the dependent rows. Those effects come from the database itself, so the order of
 * the writes is part of what is tested.
 */
#include "db/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"

using namespace dorv::db;
using Texts = std::vector<std::string>;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts from an empty, fully migrated
// database and can reuse ids such as m1.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::make_unique<Connection>(std::move(open_in_memory_database()).value());
    // The file database runs with foreign keys on; the bare in-memory one does not.
    ASSERT_TRUE(conn_->execute_batch("PRAGMA foreign_keys = ON;").ok());
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so the message carries
  // the SQL to show which statement went wrong.
  void exec(const std::string& sql) {
    auto r = conn_->execute_batch(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error());
  }

  // Returns the first column of each row in query order. Integers become decimal text, and a value
  // that is neither text nor integer becomes "NULL", so one list can be compared whatever the
  // column type.
  Texts texts(const std::string& sql) {
    Texts out;
    auto stmt = conn_->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error());
    if (!stmt.ok()) return out;
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
      // An error and the end of the rows both stop the loop. The error has to be tested first,
      // because only a successful result holds the flag that says whether there is a row.
      if (!row.ok() || !*row) break;
      auto v = stmt->get_value(0);
      if (auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
      else if (auto* i = std::get_if<std::int64_t>(&v)) out.push_back(std::to_string(*i));
      else out.push_back("NULL");
    }
    return out;
  }

  // A result of no rows or several becomes a text such as "<0 rows>", so a comparison fails with
  // the row count in its output instead of reading a missing element.
  std::string one(const std::string& sql) {
    Texts t = texts(sql);
    return t.size() == 1 ? t[0] : "<" + std::to_string(t.size()) + " rows>";
  }

  // Message ids whose indexed texts match `query`.
  Texts search(const std::string& query) {
    // Index rows share their rowid with messages. The inner join drops an index row whose message
    // is gone, so tests that look for leftovers count search_index directly. The query is pasted
    // between single quotes and must not contain one.
    return texts("SELECT m.id FROM search_index s JOIN messages m ON m.rowid = s.rowid WHERE search_index MATCH '" +
                 query + "' ORDER BY m.id");
  }

  // Every message written here has the same account and the sender Ann, so a search for the sender
  // matches all of them. Thread, subject, body, read flag and date are what tests vary.
  void insert_message(const std::string& id, const std::string& thread, const std::string& subject,
                      const std::string& body, int is_read = 0, std::int64_t date = 100) {
    // The body first, then its row, as the import writes them.
    auto body_stmt = conn_->prepare("INSERT INTO message_bodies (message_id, body_text) VALUES (?1, ?2)");
    ASSERT_TRUE(body_stmt.ok());
    body_stmt->bind(1, std::string_view(id)).bind(2, std::string_view(body));
    auto body_ran = body_stmt->run();
    ASSERT_TRUE(body_ran.ok()) << body_ran.error();
    auto stmt = conn_->prepare(
        "INSERT INTO messages (id, thread_id, type, provider, account_email, from_email, from_name, subject, "
        "date, created_at, is_read) VALUES (?1, ?2, 'regular', 'gmail', 'me@example.com', "
        "'ann@example.com', 'Ann', ?3, ?4, 1, ?5)");
    ASSERT_TRUE(stmt.ok());
    stmt->bind(1, std::string_view(id));
    // An empty thread is stored as NULL, which means no thread, and not as a thread whose id is
    // the empty text.
    if (thread.empty()) stmt->bind(2, nullptr); else stmt->bind(2, std::string_view(thread));
    stmt->bind(3, std::string_view(subject)).bind(4, date).bind(5, is_read);
    auto ran = stmt->run();
    ASSERT_TRUE(ran.ok()) << ran.error();
  }

  std::unique_ptr<Connection> conn_;
};

}  // namespace

// The name patterns leave out what SQLite makes for itself. 'search_index_%' needs at least one
// more character, so it hides the full-text index's own tables but keeps search_index, and 'idx_%'
// passes over the automatic indexes behind keys.
TEST_F(Schema, ObjectsAfterVersionSix) {
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'search_index_%' "
                  "ORDER BY name"),
            (Texts{"ai_metadata", "attachments_metadata", "contacts", "message_bodies", "messages", "pending_shares",
                   "schema_version",
                   "search_index", "sync_kv", "sync_state", "threads"}));
  // The versioned schema's indexes, plus the query indexes that every open adds.
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"),
            (Texts{"idx_attachments_cached", "idx_attachments_message", "idx_contacts_dorv", "idx_contacts_name",
                   "idx_contacts_recent", "idx_messages_deleted", "idx_messages_drafts", "idx_messages_inbox", "idx_messages_inbox_date",
                   "idx_messages_lru",
                   "idx_messages_provider_dedup", "idx_messages_sent", "idx_messages_share_uuid",
                   "idx_messages_snoozed", "idx_messages_starred", "idx_messages_thread", "idx_messages_tlv_uuid",
                   "idx_messages_unread", "idx_pending_expiry", "idx_pending_recipient", "idx_pending_uuid",
                   "idx_threads_archived", "idx_threads_recent", "idx_threads_unread"}));
  EXPECT_EQ(texts("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (Texts{"trg_attachment_fts_update", "trg_body_insert_search", "trg_body_update_search",
                   "trg_message_insert_thread", "trg_message_read_thread", "trg_message_unread_thread",
                   "trg_search_delete", "trg_search_insert", "trg_search_update"}));
  // Ordering by cid pins the position of the columns as well as their names. ALTER TABLE adds a
  // column at the end, so a column added that way belongs last in this list.
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('messages') ORDER BY cid"),
            (Texts{"id", "thread_id", "type", "provider", "account_email", "from_email", "from_name", "to_emails",
                   "cc_emails", "subject", "snippet", "content_type", "date", "created_at", "is_read", "is_starred",
                   "is_archived", "is_spam", "is_draft", "is_sent", "is_deleted", "snoozed_until", "is_secure",
                   "security_tier", "share_uuid", "has_attachments", "label_ids", "provider_labels",
                   "last_accessed_at", "body_size_bytes", "display_inbox", "tlv_uuid"}));
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('message_bodies') ORDER BY cid"),
            (Texts{"message_id", "body_text"}));
  // cid counts from 0, so this reads from the fifteenth column on.
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('contacts') WHERE cid >= 14 ORDER BY cid"),
            (Texts{"exchange_count", "nudge_sent_at", "pending_addresses"}));
  EXPECT_EQ(one("SELECT name FROM pragma_table_info('ai_metadata') WHERE cid = 6"), "action_items");
  EXPECT_EQ(texts("SELECT name FROM pragma_table_info('search_index') ORDER BY cid"),
            (Texts{"from_name", "from_email", "subject", "snippet", "body_text", "attachment_names"}));
  // Unique and partial indexes hold.
  EXPECT_EQ(texts("SELECT name FROM pragma_index_list('messages') WHERE \"unique\" = 1 AND partial = 1 "
                  "ORDER BY name"),
            (Texts{"idx_messages_provider_dedup", "idx_messages_share_uuid", "idx_messages_tlv_uuid"}));
}

TEST_F(Schema, ChecksRefuseValuesOutsideTheirSets) {
  // Each statement has one value outside its set: type 'odd', provider 'aol', sync_status 'busy'
  // and source 'web'.
  const char* refused[] = {
      "INSERT INTO messages (id, type, account_email, from_email, date, created_at) VALUES ('a', 'odd', 'x', 'y', 1, 1)",
      "INSERT INTO messages (id, type, provider, account_email, from_email, date, created_at) "
      "VALUES ('a', 'regular', 'aol', 'x', 'y', 1, 1)",
      "INSERT INTO sync_state (id, account_email, provider, sync_status, created_at, updated_at) "
      "VALUES ('s', 'x', 'gmail', 'busy', 1, 1)",
      "INSERT INTO contacts (id, email, source, created_at, updated_at) VALUES ('c', 'x', 'web', 1, 1)",
  };
  for (const char* sql : refused) EXPECT_FALSE(conn_->execute_batch(sql).ok()) << sql;
  // Without the sync_status the same kind of row is accepted, so it was 'busy' that was refused
  // above. The next insert changes only the id and must fail, which keeps one state for an account
  // and provider.
  exec("INSERT INTO sync_state (id, account_email, provider, created_at, updated_at) VALUES ('1', 'x', 'gmail', 1, 1)");
  EXPECT_FALSE(conn_->execute_batch("INSERT INTO sync_state (id, account_email, provider, created_at, updated_at) "
                                    "VALUES ('2', 'x', 'gmail', 1, 1)")
                   .ok());
}

TEST_F(Schema, SearchIndexFollowsInsertUpdateDeleteAndFoldsAccents) {
  insert_message("m1", "", "Crème brûlée recipe", "whipped body");
  insert_message("m2", "", "Quarterly report", "numbers inside");
  // Accents and case are folded in the indexed text and in the query alike, so creme and CRÈME
  // both find Crème.
  EXPECT_EQ(search("creme"), (Texts{"m1"}));
  EXPECT_EQ(search("CRÈME"), (Texts{"m1"}));
  EXPECT_EQ(search("whipped"), (Texts{"m1"}));
  EXPECT_EQ(search("ann"), (Texts{"m1", "m2"}));

  // The subject and the body are in different tables, so each update has to reach the index by its
  // own trigger. The old words must stop matching, which shows that the old entries were taken out
  // and not just added to.
  exec("UPDATE messages SET subject = 'Tarte tatin' WHERE id = 'm1'");
  exec("UPDATE message_bodies SET body_text = 'apples' WHERE message_id = 'm1'");
  EXPECT_EQ(search("whipped"), Texts{});
  EXPECT_EQ(search("creme"), Texts{});
  EXPECT_EQ(search("tatin"), (Texts{"m1"}));
  exec("UPDATE messages SET is_read = 1 WHERE id = 'm1'");  // a flag change re-indexes the same texts
  EXPECT_EQ(search("apples"), (Texts{"m1"}));

  exec("DELETE FROM messages WHERE id = 'm1'");
  EXPECT_EQ(search("tatin"), Texts{});
  // The search above would hide a leftover index row because of its join, so the rows are counted
  // here: only the one for m2 remains.
  EXPECT_EQ(one("SELECT count(*) FROM search_index"), "1");
}

TEST_F(Schema, AttachmentRowReindexesItsMessageWithAllFilenames) {
  insert_message("m1", "", "Invoice", "");
  exec("INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a1', 'm1', 'bill.pdf', 1)");
  exec("INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a2', 'm1', 'scan.png', 1)");
  // The second attachment replaces the indexed names with the full list. A second index row for
  // the message would give "<2 rows>" here.
  EXPECT_EQ(one("SELECT attachment_names FROM search_index"), "bill.pdf scan.png");
  EXPECT_EQ(search("scan"), (Texts{"m1"}));
  EXPECT_EQ(search("invoice"), (Texts{"m1"}));
  // Marking the message read keeps it findable by its attachments.
  exec("UPDATE messages SET is_read = 1 WHERE id = 'm1'");
  EXPECT_EQ(search("scan"), (Texts{"m1"}));
  EXPECT_EQ(one("SELECT attachment_names FROM search_index"), "bill.pdf scan.png");
}

TEST_F(Schema, ThreadCountersFollowMessages) {
  // The thread row has to exist before its messages, since inserting a message updates a thread
  // but does not create one.
  exec("INSERT INTO threads (id, last_message_date, created_at) VALUES ('t1', 50, 1)");
  insert_message("m1", "t1", "a", "", /*is_read=*/0, /*date=*/200);
  insert_message("m2", "t1", "b", "", /*is_read=*/1, /*date=*/150);
  // Two messages, of which only m1 is unread. The date rises from 50 to 200 with m1 and stays
  // there when m2 arrives with the older 150.
  EXPECT_EQ(texts("SELECT message_count || ',' || unread_count || ',' || last_message_date FROM threads"),
            (Texts{"2,1,200"}));
  exec("UPDATE messages SET is_read = 1 WHERE id = 'm1'");
  EXPECT_EQ(one("SELECT unread_count FROM threads"), "0");
  exec("UPDATE messages SET is_read = 1 WHERE id = 'm1'");  // already read: no change
  exec("UPDATE threads SET unread_count = 0");
  // m2 was inserted as read, so this is a real change from read to unread and takes the counter
  // from 0 to 1.
  exec("UPDATE messages SET is_read = 0 WHERE id = 'm2'");
  EXPECT_EQ(one("SELECT unread_count FROM threads"), "1");
  // This puts the counter out of step on purpose: m2 is still unread while the thread says 0.
  // Marking m2 read would then give -1 if the counter had no floor.
  exec("UPDATE threads SET unread_count = 0");
  exec("UPDATE messages SET is_read = 1 WHERE id = 'm2'");  // never below zero
  EXPECT_EQ(one("SELECT unread_count FROM threads"), "0");

  // Foreign keys are on and the insert still succeeds, so a message may name a thread that has no
  // row.
  insert_message("m3", "no-such-thread", "c", "");  // the message is kept, no thread appears
  EXPECT_EQ(one("SELECT count(*) FROM messages WHERE id = 'm3'"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM threads"), "1");
}

TEST_F(Schema, DeletingAMessageCascades) {
  insert_message("m1", "", "Report", "");
  exec("INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a1', 'm1', 'r.pdf', 1)");
  exec("INSERT INTO ai_metadata (message_id, model_used, processed_at) VALUES ('m1', 'm', 1)");
  exec("DELETE FROM messages WHERE id = 'm1'");
  EXPECT_EQ(one("SELECT count(*) FROM attachments_metadata"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM ai_metadata"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM search_index"), "0");
  // This cleanup cannot rest on a foreign key: message_bodies takes an id that has no message, as
  // the insert before the row in insert_message shows.
  EXPECT_EQ(one("SELECT count(*) FROM message_bodies"), "0");
}

// A body written after its row (a row stored without one) re-indexes the message, attachment names kept;
// a body whose row never comes is indexed by nothing.
TEST_F(Schema, BodyWrittenAfterItsRowReindexesTheMessage) {
  exec("INSERT INTO messages (id, type, account_email, from_email, subject, date, created_at) "
       "VALUES ('m1', 'regular', 'me@example.com', 'ann@example.com', 'Invoice', 1, 1)");
  exec("INSERT INTO attachments_metadata (id, message_id, filename, created_at) VALUES ('a1', 'm1', 'bill.pdf', 1)");
  // Without a body the word must not match yet, so the later match can only come from the body
  // insert.
  EXPECT_EQ(search("walrus"), Texts{});
  exec("INSERT INTO message_bodies (message_id, body_text) VALUES ('m1', 'walrus tusk')");
  EXPECT_EQ(search("walrus"), (Texts{"m1"}));
  // Indexing the body rewrites the whole entry, so the attachment name and the subject must be
  // carried over with it.
  EXPECT_EQ(search("bill"), (Texts{"m1"}));
  EXPECT_EQ(search("invoice"), (Texts{"m1"}));
  exec("INSERT INTO message_bodies (message_id, body_text) VALUES ('ahead', 'narwhal')");
  // Counted directly, because search joins with messages and would not show an entry made for the
  // body without a row.
  EXPECT_EQ(one("SELECT count(*) FROM search_index"), "1");
  // This special insert adds no row. It makes the full-text module check its own index structures
  // and fails if they are damaged, which exec reports as a test failure.
  exec("INSERT INTO search_index (search_index) VALUES ('integrity-check')");
}
