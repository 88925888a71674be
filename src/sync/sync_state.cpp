/*
 * Keeps the state of a mail import in the database: each account's phase as JSON text in sync_kv,
 * message rows in messages and their texts in message_bodies. Single statements go through
 * with_statement, which holds the DbState lock while its callback binds, runs and reads.
 * Operations of several statements take the lock themselves and put a savepoint or transaction
 * around the steps, so a failed write is undone as a whole. store_message is a batch of one for
 * store_messages, which writes bodies, then rows, then settles messages that were not newly
 * inserted. Database failures come back as SyncError values, except in load_sync_phase, which
 * falls back to the not-started phase.
 */
#include "sync/sync_state.h"

#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "db/db_state.h"
#include "platform/json_reader.h"

namespace dorv::sync {
namespace {

using nlohmann::json;

// Runs one statement under the DbState lock. `prefix` goes before the engine's text on failure.
template <class Body>
auto with_statement(db::DbState& db, std::string_view sql, std::string_view prefix, Body body)
    -> decltype(body(std::declval<db::Statement&>())) {
  // The guard is a local of this function, so the lock also covers `body`. What `body` returns
  // must own its data, because the statement may be reused by the next caller once the lock is
  // gone.
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  // The importers run these few statements for every message: compiling them (with the full-text
  // triggers) once per connection instead of once per call is most of a row write's cost.
  auto stmt = guard->connection().prepare_cached(sql);
  // The prefix covers a failed prepare only. A `body` that wants it on a failed run adds it
  // itself, as run_upsert does.
  if (!stmt) return make_err(SyncError::database(std::string(prefix) + stmt.error()));
  return body(*stmt.value());
}

// A system clock set before 1970 gives a negative count, which becomes 0, so the result is never
// below zero.
std::int64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

// Loading and storing both build their key here. Changing the format would orphan the rows already
// stored, and load_sync_phase would then report those accounts as not started.
std::string sync_phase_key(std::string_view email, std::string_view provider) {
  std::string key = "fullsync:";
  key.append(email).append(":").append(provider).append(":phase");
  return key;
}

std::string sync_phase_to_json(const SyncPhase& phase) {
  // ordered_json keeps members in the order they are assigned, which puts "phase" first; the plain
  // json type would sort them by name.
  nlohmann::ordered_json j;
  switch (phase.kind) {
    case SyncPhase::Kind::NotStarted: j["phase"] = "NotStarted"; break;
    case SyncPhase::Kind::Backfilling:
      j["phase"] = "Backfilling";
      // An absent token is written as an explicit null, so both optional members appear in each
      // Backfilling text. The reader takes null and a missing member alike.
      j["page_token"] = phase.page_token ? nlohmann::ordered_json(*phase.page_token) : nullptr;
      j["messages_fetched"] = phase.messages_fetched;
      j["estimated_total"] = phase.estimated_total ? nlohmann::ordered_json(*phase.estimated_total) : nullptr;
      break;
    case SyncPhase::Kind::Incremental:
      j["phase"] = "Incremental";
      j["cursor"] = phase.cursor;
      break;
  }
  // Indent -1 gives one compact line. With the `replace` handler, bytes that are not valid UTF-8
  // become the replacement character; the default handler would throw out of this function.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks the object and its "phase" tag first, then only the members that the tagged variant
// needs. The first problem found ends the read, so a caller gets either a complete phase or one
// error text, never a half-filled phase.
Result<SyncPhase, std::string> sync_phase_from_json(std::string_view text) {
  auto parsed = platform::parse_json_strict(text);
  if (!parsed) return make_err(std::move(parsed).error());
  const json& j = parsed.value();
  if (!j.is_object()) return make_err(platform::json_type_error(j, "internally tagged enum SyncPhase"));
  auto tag = j.find("phase");
  if (tag == j.end()) return make_err(std::string("missing field `phase`"));
  if (!tag->is_string()) return make_err(platform::json_type_error(*tag, "a string"));
  // A reference into `parsed`, which has to stay alive and unmoved until the last use of `name` in
  // the error text at the end.
  const std::string& name = tag->get_ref<const std::string&>();

  // Three outcomes: missing or null gives an empty optional, text gives its copy, and any other
  // type is an error. An empty string stays a present value, distinct from none.
  auto optional_text = [&](const char* key) -> Result<std::optional<std::string>, std::string> {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return make_err(platform::json_type_error(*it, "a string"));
    return std::optional<std::string>{it->get<std::string>()};
  };
  if (name == "NotStarted") return SyncPhase::not_started();
  if (name == "Backfilling") {
    auto token = optional_text("page_token");
    if (!token) return make_err(std::move(token).error());
    auto fetched_it = j.find("messages_fetched");
    if (fetched_it == j.end()) return make_err(std::string("missing field `messages_fetched`"));
    auto fetched = platform::read_json_integer<std::uint64_t>(*fetched_it);
    if (!fetched) return make_err(std::move(fetched).error());
    std::optional<std::uint64_t> estimate;
    // Tolerates a missing or null estimate, unlike messages_fetched above, which has to be there
    // because the count cannot be told from a damaged text otherwise.
    if (auto it = j.find("estimated_total"); it != j.end() && !it->is_null()) {
      auto e = platform::read_json_integer<std::uint64_t>(*it);
      if (!e) return make_err(std::move(e).error());
      estimate = e.value();
    }
    return SyncPhase::backfilling(std::move(token).value(), fetched.value(), estimate);
  }
  if (name == "Incremental") {
    auto it = j.find("cursor");
    if (it == j.end()) return make_err(std::string("missing field `cursor`"));
    if (!it->is_string()) return make_err(platform::json_type_error(*it, "a string"));
    return SyncPhase::incremental(it->get<std::string>());
  }
  return make_err("unknown variant `" + name + "`, expected one of `NotStarted`, `Backfilling`, `Incremental`");
}

Result<std::optional<std::string>, SyncError> kv_get(db::DbState& db, std::string_view key) {
  return with_statement(db, "SELECT value FROM sync_kv WHERE key = ?1", "",
                        [&](db::Statement& stmt) -> Result<std::optional<std::string>, SyncError> {
                          stmt.bind(1, key);
                          auto row = stmt.step();
                          if (!row) return make_err(SyncError::database(row.error()));
                          // The outer Result tells whether the read worked and the inner optional
                          // whether a row exists, so a key stored with an empty value differs from
                          // a key never stored.
                          if (!row.value()) return std::optional<std::string>{};
                          auto value = stmt.get_text(0);
                          if (!value) return make_err(SyncError::database(value.error()));
                          return std::optional<std::string>{std::move(value).value()};
                        });
}

Result<void, SyncError> kv_set(db::DbState& db, std::string_view key, std::string_view value) {
  // Taken before the lock is requested, so updated_at can be slightly earlier than the moment of
  // the write if the caller has to wait.
  std::int64_t now = now_unix_ms();
  return with_statement(db,
                        "INSERT OR REPLACE INTO sync_kv (key, value, updated_at)\n"
                        "             VALUES (?1, ?2, ?3)",
                        "", [&](db::Statement& stmt) -> Result<void, SyncError> {
                          stmt.bind(1, key).bind(2, value).bind(3, now);
                          auto done = stmt.run();
                          if (!done) return make_err(SyncError::database(done.error()));
                          return {};
                        });
}

SyncPhase load_sync_phase(db::DbState& db, std::string_view email, std::string_view provider) {
  auto value = kv_get(db, sync_phase_key(email, provider));
  // Tests two layers: a failed read and a missing row both end here. A text that does not parse
  // takes the same fallback below, so a caller cannot tell the three cases apart.
  if (!value || !value.value()) return SyncPhase::not_started();
  auto phase = sync_phase_from_json(*value.value());
  return phase ? std::move(phase).value() : SyncPhase::not_started();
}

Result<void, SyncError> store_sync_phase(db::DbState& db, std::string_view email, std::string_view provider,
                                         const SyncPhase& phase) {
  // The whole text is replaced, so members of the former phase do not linger: going from
  // Backfilling to Incremental drops the page token and counts.
  return kv_set(db, sync_phase_key(email, provider), sync_phase_to_json(phase));
}

namespace {

// An insert that meets an existing id is skipped without an error. The column list leaves out
// body_size_bytes, which set_message_body fills in later.
constexpr std::string_view kUpsertMessage =
    "INSERT OR IGNORE INTO messages (\n"
    "                id, type, provider, account_email,\n"
    "                from_email, from_name, subject, snippet,\n"
    "                date, created_at, is_read, is_secure\n"
    "            ) VALUES (\n"
    "                ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12\n"
    "            )";
// A body goes to its own table (the inbox reads rows without it). Written for a stored message, it
// re-indexes that message; written ahead of its row, the row's insert indexes it.
constexpr std::string_view kWriteStoredBody =
    "INSERT INTO message_bodies (message_id, body_text) SELECT id, ?1 FROM messages WHERE id = ?2\n"
    "             ON CONFLICT (message_id) DO UPDATE SET body_text = excluded.body_text";
// An id without a row matches nothing, which the engine counts as success; set_message_body relies
// on this for unknown ids.
constexpr std::string_view kSetBodySize = "UPDATE messages SET body_size_bytes = ?1 WHERE id = ?2";
// The NOT EXISTS test limits the delete to a body whose message row is missing. For a stored
// message it does nothing, so it can run for each message of a batch.
constexpr std::string_view kDropUnstoredBody =
    "DELETE FROM message_bodies WHERE message_id = ?1 AND NOT EXISTS (SELECT 1 FROM messages WHERE id = ?1)";

Result<void, SyncError> run_upsert(db::Statement& stmt, const NewMessage& m) {
  // The numbers follow the placeholders of kUpsertMessage. `type` and `is_secure` both come from
  // the one flag and so cannot disagree, and `date` is bound twice because created_at takes the
  // same value.
  stmt.bind(1, std::string_view(m.id))
      .bind(2, std::string_view(m.is_secure ? "secure" : "regular"))
      .bind(3, std::string_view(m.provider))
      .bind(4, std::string_view(m.account_email))
      .bind(5, std::string_view(m.from_email))
      .bind(6, std::string_view(m.from_name))
      .bind(7, std::string_view(m.subject))
      .bind(8, std::string_view(m.snippet))
      .bind(9, m.date)
      .bind(10, m.date)
      .bind(11, m.is_read)
      .bind(12, m.is_secure);
  auto done = stmt.run();
  if (!done) return make_err(SyncError::database("upsert message: " + done.error()));
  return {};
}

// Takes the connection instead of the DbState because its callers already hold the lock and have a
// savepoint or transaction open. It leaves undoing to them: a failure is only reported.
Result<void, SyncError> run_step(db::Connection& conn, std::string_view sql,
                                 const std::function<void(db::Statement&)>& bind) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return make_err(SyncError::database(stmt.error()));
  bind(**stmt);
  auto done = (*stmt)->run();
  if (!done) return make_err(SyncError::database(done.error()));
  return {};
}

// Runs `write` in a transaction of its own (a savepoint, so it also nests in a caller's): all of it is
// kept, or on failure none of it.
Result<void, SyncError> in_savepoint(db::Connection& conn, const std::function<Result<void, SyncError>()>& write) {
  // Unlike BEGIN, a savepoint is accepted whether or not a transaction is already open on the
  // connection.
  if (auto begun = conn.execute_batch("SAVEPOINT store_write;"); !begun)
    return make_err(SyncError::database(std::move(begun).error()));
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE after it is
  // needed to close it. The first error is the one returned; the outcome of the cleanup is
  // ignored.
  if (auto written = write(); !written) {
    (void)conn.execute_batch("ROLLBACK TO store_write; RELEASE store_write;");
    return written;
  }
  // Releasing an outermost savepoint commits, so this step can fail although `write` succeeded.
  // The same cleanup then discards the changes.
  if (auto released = conn.execute_batch("RELEASE store_write;"); !released) {
    (void)conn.execute_batch("ROLLBACK TO store_write; RELEASE store_write;");
    return make_err(SyncError::database(std::move(released).error()));
  }
  return {};
}

}  // namespace

Result<void, SyncError> upsert_message(db::DbState& db, const NewMessage& m) {
  return with_statement(db, kUpsertMessage, "upsert message: ",
                        [&](db::Statement& stmt) { return run_upsert(stmt, m); });
}

Result<void, SyncError> set_message_body(db::DbState& db, std::string_view id, std::string_view body_text,
                                         std::int64_t body_size) {
  // Locks once for both statements instead of calling with_statement twice, so no other holder of
  // the lock can see the new text with the old size.
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  db::Connection& conn = guard->connection();
  return in_savepoint(conn, [&]() -> Result<void, SyncError> {
    // The body stays borrowed: it outlives the statement's use.
    DORV_TRY(run_step(conn, kWriteStoredBody, [&](db::Statement& s) { s.bind_borrowed(1, body_text).bind(2, id); }));
    // Runs only after the text was written, since DORV_TRY passes an earlier failure on. Either
    // failure makes in_savepoint take both changes back.
    return run_step(conn, kSetBodySize, [&](db::Statement& s) { s.bind(1, body_size).bind(2, id); });
  });
}

namespace {

// The bodies of a batch go in first, then its rows, so the full-text index takes each new message once
// (the row's insert indexes it with its body); rows of one statement share one index flush, which the
// engine otherwise makes for every statement of a transaction. Batches go in groups of these sizes
// (largest first), so a handful of compiled statements serve every batch.
constexpr std::size_t kRowGroups[] = {100, 64, 16, 4, 1};
// Has to equal the number of columns and of question marks per row in insert_rows_sql, and the
// slots used by bind_row. A new column means changing all three together.
constexpr int kColumnsPerRow = 13;

// Builds the same text for the same count, which lets prepare_cached find the compiled statement
// again. The count has to be at least 1, as a bare VALUES is no valid SQL. SQLite numbers plain
// question marks from left to right, so two rows use 1 to 13 and 14 to 26.
std::string insert_rows_sql(std::size_t rows) {
  std::string sql =
      "INSERT OR IGNORE INTO messages (id, type, provider, account_email, from_email, from_name, subject, "
      "snippet, date, created_at, is_read, is_secure, body_size_bytes) VALUES ";
  for (std::size_t r = 0; r < rows; ++r) sql += r == 0 ? "(?,?,?,?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?,?,?,?)";
  return sql;
}

// A stored message's body is replaced (which re-indexes the message).
std::string insert_bodies_sql(std::size_t rows) {
  // An id that occurs twice in a batch is no error: the later body replaces the earlier one
  // through the conflict clause.
  std::string sql = "INSERT INTO message_bodies (message_id, body_text) VALUES ";
  for (std::size_t r = 0; r < rows; ++r) sql += r == 0 ? "(?,?)" : ",(?,?)";
  return sql + " ON CONFLICT (message_id) DO UPDATE SET body_text = excluded.body_text";
}

// Binds one message as row `r` of an insert_rows_sql statement. The texts outlive the statement's use.
void bind_row(db::Statement& stmt, std::size_t r, const MessageWrite& m) {
  // Slots count from 1 and rows from 0: row 2 starts at 26 and fills slots 27 to 39.
  const int at = static_cast<int>(r) * kColumnsPerRow;
  // The last slot holds the body's length in bytes, so a newly inserted row has its size at once
  // and needs no kSetBodySize.
  stmt.bind_borrowed(at + 1, m.row.id)
      .bind(at + 2, std::string_view(m.row.is_secure ? "secure" : "regular"))
      .bind_borrowed(at + 3, m.row.provider)
      .bind_borrowed(at + 4, m.row.account_email)
      .bind_borrowed(at + 5, m.row.from_email)
      .bind_borrowed(at + 6, m.row.from_name)
      .bind_borrowed(at + 7, m.row.subject)
      .bind_borrowed(at + 8, m.row.snippet)
      .bind(at + 9, m.row.date)
      .bind(at + 10, m.row.date)
      .bind(at + 11, m.row.is_read)
      .bind(at + 12, m.row.is_secure)
      .bind(at + 13, static_cast<std::int64_t>(m.body.size()));
}

void bind_body(db::Statement& stmt, std::size_t r, const MessageWrite& m) {
  // Two slots per row: row 3 starts at 6 and uses slot 7 for the id and slot 8 for the text.
  const int at = static_cast<int>(r) * 2;
  stmt.bind_borrowed(at + 1, m.row.id).bind_borrowed(at + 2, m.body);
}

// Runs `sql(group)` over the messages in groups, binding each with `bind`; answers how many rows the
// statements changed.
template <class Sql, class Bind>
Result<std::size_t, SyncError> write_in_groups(db::Connection& conn, std::span<const MessageWrite> messages, Sql sql,
                                               Bind bind) {
  std::size_t changed = 0;
  std::size_t at = 0;
  // Takes as many groups of each size as fit before moving to the next smaller one. For 150
  // messages that is 100, then three times 16, then twice 1; 64 and 4 are passed over. The final
  // size of 1 ensures that no message is left out.
  for (const std::size_t group : kRowGroups) {
    // `at` never passes the size, so the unsigned subtraction cannot wrap. Leaving here also
    // avoids compiling a statement for a group that is not used.
    if (messages.size() - at < group) continue;
    auto stmt = conn.prepare_cached(sql(group));
    if (!stmt) return make_err(SyncError::database("upsert message: " + stmt.error()));
    for (; messages.size() - at >= group; at += group) {
      (*stmt)->reset();  // a statement that ran to its end takes new values only after a reset
      for (std::size_t r = 0; r < group; ++r) bind(**stmt, r, messages[at + r]);
      auto done = (*stmt)->run();
      if (!done) return make_err(SyncError::database("upsert message: " + done.error()));
      // Added after each run, because a batch may need several statements and store_messages
      // compares the total with the batch size.
      changed += static_cast<std::size_t>(conn.changes());
    }
  }
  return changed;
}

}  // namespace

Result<void, SyncError> store_messages(db::DbState& db, std::span<const MessageWrite> messages) {
  // An empty batch succeeds without taking the lock or opening a transaction.
  if (messages.empty()) return {};
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  db::Connection& conn = guard->connection();
  // IMMEDIATE asks for the write lock at once, so contention shows up here, before any work is
  // done. SQLite refuses BEGIN inside an open transaction, so this cannot nest in one as
  // set_message_body can.
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE;"); !begun)
    return make_err(SyncError::database(std::move(begun).error()));
  auto write = [&]() -> Result<void, SyncError> {
    // Only the error matters here. The number of changed bodies is not used, since replaced and
    // new ones both count.
    auto bodies = write_in_groups(conn, messages, insert_bodies_sql, bind_body);
    if (!bodies) return make_err(std::move(bodies).error());
    auto inserted = write_in_groups(conn, messages, insert_rows_sql, bind_row);
    if (!inserted) return make_err(std::move(inserted).error());
    // Equal counts mean that each row was new and already carries its size. If 2 of 10 were stored
    // before, only 8 are inserted and the loop below visits all 10; for the 8 new ones it sets the
    // same size again and deletes nothing.
    if (inserted.value() == messages.size()) return {};
    // Some rows were stored already: they keep everything but took the body anew, and its size here. A
    // row the store refused leaves no body behind.
    for (const MessageWrite& m : messages) {
      // With an id twice in the batch, the last size set belongs to the last body written, so text
      // and size still match.
      DORV_TRY(run_step(conn, kSetBodySize, [&](db::Statement& s) {
        s.bind(1, static_cast<std::int64_t>(m.body.size())).bind(2, std::string_view(m.row.id));
      }));
      DORV_TRY(run_step(conn, kDropUnstoredBody, [&](db::Statement& s) { s.bind(1, std::string_view(m.row.id)); }));
    }
    return {};
  };
  if (auto written = write(); !written) {
    (void)conn.execute_batch("ROLLBACK;");
    return written;
  }
  // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection would
  // then be refused, hence the ROLLBACK.
  if (auto committed = conn.execute_batch("COMMIT;"); !committed) {
    (void)conn.execute_batch("ROLLBACK;");
    return make_err(SyncError::database(std::move(committed).error()));
  }
  return {};
}

Result<void, SyncError> store_message(db::DbState& db, const NewMessage& m, std::string_view body_text) {
  // The batch statements borrow their texts, so this copy has to live until store_messages
  // returns.
  const MessageWrite one{m, std::string(body_text)};
  return store_messages(db, std::span<const MessageWrite>(&one, 1));
}

Result<bool, SyncError> message_stored(db::DbState& db, std::string_view id) {
  return with_statement(db, "SELECT 1 FROM messages WHERE id = ?1", "",
                        [&](db::Statement& stmt) -> Result<bool, SyncError> {
                          stmt.bind(1, id);
                          auto row = stmt.step();
                          if (!row) return make_err(SyncError::database(row.error()));
                          // step() answers whether a row arrived, and that is the whole answer;
                          // the selected 1 is never read.
                          return row.value();
                        });
}

// Gives one flag per id at the same index, so an id listed twice gets two answers. Empty input
// returns an empty list without touching the database.
Result<std::vector<bool>, SyncError> messages_stored(db::DbState& db, std::span<const std::string> ids) {
  std::vector<bool> stored;
  if (ids.empty()) return stored;
  auto guard = db.lock();
  if (!guard) return make_err(SyncError::database("lock: " + guard.error()));
  db::Connection& conn = guard->connection();
  // A plain BEGIN takes no write lock. The reads that follow see one snapshot, so the answers fit
  // together even if another connection writes meanwhile.
  if (auto begun = conn.execute_batch("BEGIN;"); !begun) return make_err(SyncError::database(std::move(begun).error()));
  auto read = [&]() -> Result<void, SyncError> {
    auto stmt = conn.prepare_cached("SELECT 1 FROM messages WHERE id = ?1");
    if (!stmt) return make_err(SyncError::database(stmt.error()));
    stored.reserve(ids.size());
    for (const std::string& id : ids) {
      (*stmt)->reset();
      (*stmt)->bind(1, std::string_view(id));
      auto row = (*stmt)->step();
      if (!row) return make_err(SyncError::database(row.error()));
      stored.push_back(row.value());
    }
    return {};
  };
  auto done = read();
  // A read transaction changes nothing: ending it cannot lose anything.
  (void)conn.execute_batch(done ? "COMMIT;" : "ROLLBACK;");
  // After a failure `stored` may hold answers for the first ids only, so it is dropped and just
  // the error is returned.
  if (!done) return make_err(std::move(done).error());
  return stored;
}

Result<void, SyncError> delete_message(db::DbState& db, std::string_view id) {
  return with_statement(db, "DELETE FROM messages WHERE id = ?1", "",
                        [&](db::Statement& stmt) -> Result<void, SyncError> {
                          stmt.bind(1, id);
                          // The number of deleted rows is not reported; a caller that needs to
                          // know whether the message existed has to ask message_stored first.
                          auto done = stmt.run();
                          if (!done) return make_err(SyncError::database(done.error()));
                          return {};
                        });
}

}  // namespace dorv::sync
