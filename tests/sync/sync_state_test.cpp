/*
 * Exercises the stored side of syncing: a key-value table, the per-account phase kept in it as
 * JSON, and the message rows with their bodies and search index. Writes go through the functions
 * under test and are mostly read back with plain SQL, so the table contents are checked and not
 * just the functions' own view of them. Every access takes the lock of the one shared DbState, so
 * a guard held by a test has to end before the next call. Failures are expected to come back as
 * database errors, except when loading a phase, which falls back to NotStarted.
 */
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/database.h"
#include "db/db_state.h"

namespace dorv::sync {
namespace {

// The test framework builds a new fixture for each test, so each starts with its own empty
// in-memory database.
class SyncStateTest : public ::testing::Test {
 protected:
  SyncStateTest() : db_(db::open_in_memory_database().value()) {}

  // Runs a query that must give at least one row and returns its first column. The statement is
  // declared after the guard, so it is destroyed first, while the lock is still held; both are
  // gone on return and the next call can lock again.
  std::int64_t count(const std::string& sql) {
    auto guard = db_.lock();
    auto stmt = guard->connection().prepare(sql);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step().value());
    return stmt->get_int(0).value();
  }
  std::string text(const std::string& sql) {
    auto guard = db_.lock();
    auto stmt = guard->connection().prepare(sql);
    EXPECT_TRUE(stmt->step().value());
    return stmt->get_text(0).value();
  }

  db::DbState db_;
};

// Only the id and the secure flag vary, so two calls with one id give equal messages and a test
// changes just the field it is about.
NewMessage message(std::string id, bool secure = false) {
  return {std::move(id), "gmail", "ann@x.test", "Ann", "Hello", "snip", 1'700'000'000'123, true, secure};
}

TEST_F(SyncStateTest, KvSetReplacesAndTouchesUpdatedAt) {
  EXPECT_EQ(kv_get(db_, "k").value(), std::nullopt);
  ASSERT_TRUE(kv_set(db_, "k", "x").ok());
  EXPECT_EQ(kv_get(db_, "k").value(), "x");
  std::int64_t first = count("SELECT updated_at FROM sync_kv WHERE key = 'k'");
  // Without the pause both writes could get the same timestamp, and the strict comparison below
  // would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(kv_set(db_, "k", "y").ok());
  EXPECT_EQ(kv_get(db_, "k").value(), "y");
  // The second write replaced the value in place; a second row for the key would make this 2.
  EXPECT_EQ(count("SELECT count(*) FROM sync_kv"), 1);
  EXPECT_GT(count("SELECT updated_at FROM sync_kv WHERE key = 'k'"), first);
}

TEST_F(SyncStateTest, PhaseIsStoredAsExactJsonUnderTheAddressFirstKey) {
  // Absent values are written as null, not left out, so the stored text always names all four
  // members of this phase.
  ASSERT_TRUE(store_sync_phase(db_, "a@x.test", "gmail", SyncPhase::backfilling(std::nullopt, 0, std::nullopt)).ok());
  EXPECT_EQ(kv_get(db_, "fullsync:a@x.test:gmail:phase").value(),
            R"({"phase":"Backfilling","page_token":null,"messages_fetched":0,"estimated_total":null})");
  // The cursor holds a real quote and a real newline. The expected text is a raw string, so its
  // backslashes are the JSON escapes as stored.
  ASSERT_TRUE(store_sync_phase(db_, "a@x.test", "outlook", SyncPhase::incremental("c\"1\n")).ok());
  EXPECT_EQ(kv_get(db_, "fullsync:a@x.test:outlook:phase").value(), R"({"phase":"Incremental","cursor":"c\"1\n"})");
  EXPECT_EQ(sync_phase_to_json(SyncPhase::not_started()), R"({"phase":"NotStarted"})");
  EXPECT_EQ(sync_phase_to_json(SyncPhase::backfilling("t", 7, 99)),
            R"({"phase":"Backfilling","page_token":"t","messages_fetched":7,"estimated_total":99})");
}

TEST_F(SyncStateTest, PhaseRoundTripsAndDamagedValuesReadAsNotStarted) {
  // The values are chosen to strain the encoding: a non-ASCII letter, a quote, a backslash, a tab,
  // and the largest unsigned 64-bit count, which would lose digits if it passed through a double.
  for (const SyncPhase& phase :
       {SyncPhase::not_started(), SyncPhase::backfilling("tok/\u00e9\"\\", 18'446'744'073'709'551'615ULL, 5),
        SyncPhase::backfilling(std::nullopt, 3, std::nullopt), SyncPhase::incremental("https://g.test/d?$deltatoken=a\tb")}) {
    ASSERT_TRUE(store_sync_phase(db_, "r@x.test", "outlook", phase).ok());
    EXPECT_EQ(load_sync_phase(db_, "r@x.test", "outlook"), phase);
  }
  EXPECT_EQ(load_sync_phase(db_, "none@x.test", "gmail"), SyncPhase::not_started());

  // Each value breaks one rule: a required member is missing, a phase is unknown, a count is
  // negative, one past the 64-bit maximum or written as 1.0, text follows the object, a member is
  // repeated, or a type is wrong.
  const char* damaged[] = {
      "{}",
      R"({"phase":"Incremental"})",
      R"({"phase":"Paused"})",
      R"({"phase":"Backfilling","messages_fetched":-1})",
      R"({"phase":"Backfilling","messages_fetched":18446744073709551616})",
      R"({"phase":"Backfilling","messages_fetched":1.0})",
      R"({"phase":"NotStarted"} x)",
      R"({"phase":"Incremental","cursor":"a","cursor":"b"})",
      R"({"phase":"Incremental","cursor":5})",
      R"({"phase":7})",
      "[]",
      "",
      "not json",
  };
  for (const char* value : damaged) {
    // Written with kv_set because store_sync_phase could not produce these texts.
    ASSERT_TRUE(kv_set(db_, "fullsync:d@x.test:gmail:phase", value).ok());
    EXPECT_EQ(load_sync_phase(db_, "d@x.test", "gmail"), SyncPhase::not_started()) << value;
  }

  // What is tolerated: extra spaces, any member order, an unknown member, and absent page_token
  // and estimated_total, which read as no value.
  ASSERT_TRUE(kv_set(db_, "fullsync:d@x.test:gmail:phase",
                     " { \"note\" : 1 , \"messages_fetched\" : 7 , \"phase\" : \"Backfilling\" } ").ok());
  EXPECT_EQ(load_sync_phase(db_, "d@x.test", "gmail"), SyncPhase::backfilling(std::nullopt, 7, std::nullopt));
}

TEST_F(SyncStateTest, UpsertKeepsTheFirstRowAndBodyUpdatesFollowTheIndex) {
  ASSERT_TRUE(upsert_message(db_, message("m1")).ok());
  NewMessage changed = message("m1");
  changed.subject = "Other";
  // The second write succeeds but changes nothing, so fetching a message again cannot overwrite
  // its stored row.
  ASSERT_TRUE(upsert_message(db_, changed).ok());
  EXPECT_EQ(text("SELECT subject FROM messages WHERE id = 'm1'"), "Hello");
  EXPECT_EQ(text("SELECT type FROM messages WHERE id = 'm1'"), "regular");
  EXPECT_EQ(text("SELECT account_email FROM messages WHERE id = 'm1'"), "");
  EXPECT_EQ(count("SELECT created_at = date FROM messages WHERE id = 'm1'"), 1);
  // Until a body is set, the size is 0 and there is no body row.
  EXPECT_EQ(count("SELECT body_size_bytes FROM messages WHERE id = 'm1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_bodies WHERE message_id = 'm1'"), 0);

  ASSERT_TRUE(set_message_body(db_, "m1", "quarterly zebra report", 22).ok());
  // The size is stored as passed in. The second body replaces the first in the index too: "creme"
  // finds the accented word, and "zebra" no longer matches.
  ASSERT_TRUE(set_message_body(db_, "m1", "crème brûlée", 14).ok());
  EXPECT_EQ(count("SELECT body_size_bytes FROM messages WHERE id = 'm1'"), 14);
  EXPECT_EQ(text("SELECT body_text FROM message_bodies WHERE message_id = 'm1'"), "crème brûlée");
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE search_index MATCH 'creme'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE search_index MATCH 'zebra'"), 0);

  ASSERT_TRUE(upsert_message(db_, message("s1", true)).ok());
  EXPECT_EQ(text("SELECT type FROM messages WHERE id = 's1'"), "secure");
  EXPECT_EQ(count("SELECT is_secure FROM messages WHERE id = 's1'"), 1);

  // Setting a body or deleting for an unknown id succeeds and leaves no trace, so callers need not
  // check first. After m1 is deleted, s1 is the one message left.
  ASSERT_TRUE(set_message_body(db_, "absent", "x", 1).ok());
  ASSERT_TRUE(delete_message(db_, "absent").ok());
  ASSERT_TRUE(delete_message(db_, "m1").ok());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM message_bodies"), 0);  // none for the absent row, m1's went with it
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE search_index MATCH 'creme'"), 0);
}

// A page's messages in one transaction: every new row with its body indexed, a stored row keeps its row
// but takes the body anew, and a failure leaves none of the batch behind.
TEST_F(SyncStateTest, StoreMessagesWritesABatchWholeOrNotAtAll) {
  // m0 is stored beforehand so that the batch meets one existing row: 87 rows in the end, not 88.
  ASSERT_TRUE(store_message(db_, message("m0"), "old body").ok());
  std::vector<MessageWrite> batch;
  for (int i = 0; i < 87; ++i) {  // every group size of the batched insert, and a stored row among them
    NewMessage row = message("m" + std::to_string(i), i % 5 == 4);
    row.subject = i == 0 ? "Changed" : row.subject;
    batch.push_back({row, "body " + std::to_string(i) + (i == 86 ? " crème" : "")});
  }
  ASSERT_TRUE(store_messages(db_, batch).ok());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 87);
  EXPECT_EQ(text("SELECT m.subject || '|' || b.body_text FROM messages m JOIN message_bodies b ON b.message_id = m.id "
                 "WHERE m.id = 'm0'"),
            "Hello|body 0");
  // Here the size is computed from the body, in bytes. The cast to BLOB makes length count bytes:
  // "body 86 crème" has 13 characters but 14 bytes.
  EXPECT_EQ(count("SELECT count(*) FROM messages m JOIN message_bodies b ON b.message_id = m.id "
                  "WHERE m.body_size_bytes = length(CAST(b.body_text AS BLOB))"),
            87);
  EXPECT_EQ(count("SELECT count(*) FROM message_bodies"), 87);
  // Indexes 4, 9, up to 84 are secure, which makes 17.
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE type = 'secure' AND is_secure = 1"), 17);
  EXPECT_EQ(text("SELECT id FROM messages WHERE rowid = (SELECT rowid FROM search_index WHERE search_index MATCH 'creme')"),
            "m86");
  EXPECT_EQ(count("SELECT count(*) FROM search_index WHERE search_index MATCH 'old'"), 0);

  {
    // The trigger makes the engine refuse n3 in the middle of the batch. The block ends before
    // store_messages is called, because the guard would still hold the lock.
    auto guard = db_.lock();
    ASSERT_TRUE(guard->connection()
                    .execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'n3' "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                    .ok());
  }
  std::vector<MessageWrite> failing;
  for (int i = 0; i < 6; ++i) failing.push_back({message("n" + std::to_string(i)), "new"});
  auto refused = store_messages(db_, failing);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "database error: upsert message: refused");
  // n0 to n2 come before the refused row, so a count of 0 proves that they were rolled back.
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE id LIKE 'n%'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM message_bodies WHERE message_id LIKE 'n%'"), 0);
}

TEST_F(SyncStateTest, EngineFailuresAreDatabaseErrors) {
  {
    auto guard = db_.lock();
    ASSERT_TRUE(guard->connection().execute_batch("DROP TABLE sync_kv; DROP TABLE messages;").ok());
  }
  auto got = kv_get(db_, "k");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, SyncError::Kind::Database);
  EXPECT_EQ(got.error().to_string(), "database error: no such table: sync_kv");
  // Loading a phase has no way to report an error: a missing table reads as NotStarted, just like
  // a missing key.
  EXPECT_EQ(load_sync_phase(db_, "a@x.test", "gmail"), SyncPhase::not_started());

  auto up = upsert_message(db_, message("m2"));
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error().to_string(), "database error: upsert message: no such table: messages");
  EXPECT_EQ(set_message_body(db_, "m2", "", 0).error().to_string(), "database error: no such table: messages");
}

TEST_F(SyncStateTest, PoisonedLockIsADatabaseErrorAndNothingIsWritten) {
  try {
    // The exception destroys the guard during unwinding, which marks the lock as poisoned. From
    // then on each use is refused, since the failed holder may have left work half done.
    auto guard = db_.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  auto set = kv_set(db_, "k", "v");
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().to_string(), "database error: lock: poisoned lock: another task failed inside");
  EXPECT_EQ(load_sync_phase(db_, "a@x.test", "gmail"), SyncPhase::not_started());
}

}  // namespace
}  // namespace dorv::sync
