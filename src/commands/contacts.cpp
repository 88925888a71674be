/*
 * Runs the contact commands against the contacts table, from saving a contact to handling the
 * addresses that wait for approval on it. Each command takes the database lock and keeps it until
 * it returns, so a list that is read, changed in memory and written back cannot be altered in
 * between by another holder of the lock. Pending addresses and channels are stored as JSON text in
 * a column, and are parsed, edited and rewritten whole. Commands that write answer JSON null on
 * success; the one query answers an array of contacts. Statement errors are wrapped with the
 * command's name, while lock errors go out with a plain prefix.
 */
#include "commands/contacts.h"

#include "db/column_read.h"
#include "db/db_error.h"
#include "db/db_state.h"
#include "db/pending.h"

namespace dorv::commands {

namespace {

using nlohmann::ordered_json;

// "{command} failed: " over the DbError QueryFailed text of `inner`.
std::string failed(std::string_view command, const std::string& inner) {
  return std::string(command) + " failed: " + db::DbError::query_failed(inner).to_string();
}

// Runs one statement that was bound by `bind`; SQLite's text on failure.
template <class Bind>
Result<void, std::string> run(db::Connection& conn, const char* sql, Bind bind) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return make_err(std::move(stmt).error());
  // Binding comes before run(), and the strings behind the bound views belong to the caller's
  // frame, so they outlive the execution.
  bind(*stmt);
  return stmt->run();
}

// The contact's pending list for add/dismiss: no row, or a value that is not text, is an empty list;
// a failing read is an error (so the stored list is never overwritten blind).
Result<std::vector<std::string>, std::string> read_pending(db::Connection& conn, const std::string& email) {
  auto stmt = conn.prepare("SELECT pending_addresses FROM contacts WHERE email = ?1");
  if (!stmt) return make_err(std::move(stmt).error());
  stmt->bind(1, std::string_view(email));
  auto row = stmt->step();
  if (!row) return make_err(std::move(row).error());
  // Without a contact the caller goes on with an empty list; its later UPDATE then matches no row
  // and changes nothing.
  if (!*row) return std::vector<std::string>{};
  auto text = stmt->get_text(0);
  if (!text) return std::vector<std::string>{};
  return db::parse_pending_list(*text);
}

// Replaces the stored list as a whole, so the caller must hold the same lock from reading the list
// until this returns, or additions made in between would be lost.
Result<void, std::string> write_pending(db::Connection& conn, const std::string& email,
                                        const std::vector<std::string>& list) {
  // Kept in a named local because the bound view refers to it until the statement has run.
  const std::string json = db::pending_list_json(list);
  return run(conn, "UPDATE contacts SET pending_addresses = ?1 WHERE email = ?2", [&](db::Statement& s) {
    s.bind(1, std::string_view(json)).bind(2, std::string_view(email));
  });
}

// Builds one contact from the current row. The column numbers are positions in the SELECT of
// get_pending_addresses, so a change to that column list must be matched here. The first column
// that cannot be read ends the conversion with its error, except for the pending list.
Result<ordered_json, std::string> read_contact(const db::Statement& s) {
  ordered_json o;
  auto text = [&](const char* key, int col) -> Result<void, std::string> {
    auto v = s.get_text(col);
    if (!v) return make_err(std::move(v).error());
    o[key] = *v;
    return {};
  };
  auto flag = [&](const char* key, int col) -> Result<void, std::string> {
    auto v = s.get_int(col);
    if (!v) return make_err(std::move(v).error());
    // Any non-zero integer reads as true, so 1 and 2 give the same result.
    o[key] = *v != 0;
    return {};
  };
  auto i32 = [&](const char* key, int col) -> Result<void, std::string> {
    auto v = db::get_i32(s, col);
    if (!v) return make_err(std::move(v).error());
    o[key] = *v;
    return {};
  };
  auto i64 = [&](const char* key, int col) -> Result<void, std::string> {
    auto v = s.get_int(col);
    if (!v) return make_err(std::move(v).error());
    o[key] = *v;
    return {};
  };
  auto opt_text = [&](const char* key, int col) -> Result<void, std::string> {
    auto v = s.get_optional_text(col);
    if (!v) return make_err(std::move(v).error());
    // SQL NULL becomes JSON null, so the key is present in the object either way.
    o[key] = *v ? ordered_json(**v) : ordered_json(nullptr);
    return {};
  };
  auto opt_i64 = [&](const char* key, int col) -> Result<void, std::string> {
    auto v = s.get_optional_int(col);
    if (!v) return make_err(std::move(v).error());
    o[key] = *v ? ordered_json(**v) : ordered_json(nullptr);
    return {};
  };
  // The order of these calls is also the order of the keys in the output, since ordered_json keeps
  // insertion order.
  DORV_TRY(text("id", 0));
  DORV_TRY(text("email", 1));
  DORV_TRY(text("display_name", 2));
  DORV_TRY(flag("is_dorv_user", 3));
  DORV_TRY(opt_text("security_tier", 4));
  DORV_TRY(i32("account_count", 5));
  DORV_TRY(text("avatar_color", 6));
  DORV_TRY(text("source", 7));
  DORV_TRY(flag("is_enterprise", 8));
  DORV_TRY(text("channels", 9));
  DORV_TRY(opt_i64("last_contacted", 10));
  DORV_TRY(i32("frequency", 11));
  DORV_TRY(i64("created_at", 12));
  DORV_TRY(i64("updated_at", 13));
  DORV_TRY(i32("exchange_count", 14));
  DORV_TRY(opt_i64("nudge_sent_at", 15));
  // A value that cannot be read as text falls back to the empty list instead of failing the row.
  // What goes out is the stored JSON text as a string, not a parsed array; the same holds for
  // channels.
  auto pending = s.get_text(16);
  o["pending_addresses"] = pending ? *pending : std::string("[]");
  return o;
}

}  // namespace

// Writes a complete row from the payload. With OR REPLACE, SQLite deletes a row that conflicts on
// a unique key before inserting, so nothing of the old row carries over.
CommandResult upsert_contact(db::DbState& db, ContactUpsertPayload c) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  // Read once, so that created_at and updated_at are equal in the written row.
  const std::int64_t now = db::now_unix_ms();
  auto ran = run(guard.value().connection(),
                 "INSERT OR REPLACE INTO contacts (id, email, display_name, is_dorv_user, security_tier, "
                 "account_count, avatar_color, source, is_enterprise, channels, last_contacted, frequency, "
                 "created_at, updated_at, exchange_count, nudge_sent_at, pending_addresses) VALUES (?1, ?2, ?3, "
                 "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
                 [&](db::Statement& s) {
                   // The bind numbers follow the column list of the INSERT. The last five do not
                   // all come from the payload: both times are `now`, the nudge time is NULL and
                   // the pending list starts as an empty JSON array.
                   s.bind(1, std::string_view(c.id))
                       .bind(2, std::string_view(c.email))
                       .bind(3, std::string_view(c.display_name))
                       .bind(4, c.is_dorv_user)
                       .bind(5, c.security_tier)
                       .bind(6, std::int64_t{c.account_count})
                       .bind(7, std::string_view(c.avatar_color))
                       .bind(8, std::string_view(c.source))
                       .bind(9, c.is_enterprise)
                       .bind(10, std::string_view(c.channels))
                       .bind(11, c.last_contacted)
                       .bind(12, std::int64_t{c.frequency})
                       .bind(13, now)
                       .bind(14, now)
                       .bind(15, std::int64_t{c.exchange_count})
                       .bind(16, nullptr)
                       .bind(17, std::string_view("[]"));
                 });
  if (!ran) return make_err(failed("upsert_contact", "failed to upsert contact: " + ran.error()));
  return ordered_json(nullptr);
}

// Counts one more exchange and sets the last contact time to now. The addition is done inside the
// UPDATE, so no earlier read is needed: a stored count of 4 becomes 5. The updated_at column is
// left alone.
CommandResult update_contact_metadata(db::DbState& db, std::string email) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  const std::int64_t now = db::now_unix_ms();
  auto ran = run(guard.value().connection(),
                 "UPDATE contacts SET exchange_count = exchange_count + 1, last_contacted = ?1 WHERE email = ?2",
                 [&](db::Statement& s) { s.bind(1, now).bind(2, std::string_view(email)); });
  if (!ran) return make_err(failed("update_contact_metadata", "increment_exchange_count failed: " + ran.error()));
  return ordered_json(nullptr);
}

// Stores the caller's timestamp as given, without comparing it with the clock or the earlier
// value. An email that matches no contact changes no row, which SQLite does not treat as an error.
CommandResult set_nudge_sent_at(db::DbState& db, std::string email, std::int64_t timestamp) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  auto ran = run(guard.value().connection(), "UPDATE contacts SET nudge_sent_at = ?1 WHERE email = ?2",
                 [&](db::Statement& s) { s.bind(1, timestamp).bind(2, std::string_view(email)); });
  if (!ran) return make_err(failed("set_nudge_sent_at", "set_nudge_sent_at failed: " + ran.error()));
  return ordered_json(nullptr);
}

// Reads the list, merges the new addresses into it in memory and writes it back, all under one
// lock. A failed read returns before the write, so the stored list stays as it was.
CommandResult add_pending_address(db::DbState& db, std::string email, std::vector<std::string> addresses) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  db::Connection& conn = guard.value().connection();
  auto list = read_pending(conn, email);
  if (!list) return make_err(failed("add_pending_address", list.error()));
  db::merge_pending(*list, addresses);
  auto written = write_pending(conn, email, *list);
  if (!written) return make_err(failed("add_pending_address", "add_pending_addresses failed: " + written.error()));
  return ordered_json(nullptr);
}

CommandResult get_pending_addresses(db::DbState& db) {
  auto contacts = ordered_json::array();
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  // Comparing with '[]' is a plain text test that skips empty lists, and also rows where the
  // column is NULL, since that comparison is not true in SQL. At most 50 contacts are returned,
  // and without an ORDER BY their order is not fixed.
  auto stmt = guard.value().connection().prepare(
      "SELECT id, email, display_name, is_dorv_user, security_tier, account_count, avatar_color, source, "
      "is_enterprise, channels, last_contacted, frequency, created_at, updated_at, exchange_count, nudge_sent_at, "
      "pending_addresses FROM contacts WHERE pending_addresses != '[]' LIMIT 50");
  if (!stmt) return make_err(failed("get_pending_addresses", "prepare failed: " + stmt.error()));
  for (;;) {
    auto more = stmt->step();
    // A failing step or an unreadable row fails the whole command, so the page gets no partial
    // list.
    if (!more) return make_err(failed("get_pending_addresses", "row failed: " + more.error()));
    if (!*more) break;
    auto contact = read_contact(*stmt);
    if (!contact) return make_err(failed("get_pending_addresses", "row failed: " + contact.error()));
    contacts.push_back(std::move(contact).value());
  }
  return contacts;
}

// Moves an address from the pending list to the contact's channels. Unlike adding or dismissing,
// this needs an existing contact with both columns readable as text, and anything else is a lookup
// error before a write takes place.
CommandResult approve_pending_address(db::DbState& db, std::string email, std::string address) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  db::Connection& conn = guard.value().connection();
  std::string pending_text, channels_text;
  {
    // The inner block ends the statement's life before the UPDATE is prepared; only the two copied
    // texts are used afterwards.
    auto stmt = conn.prepare("SELECT pending_addresses, channels FROM contacts WHERE email = ?1");
    if (!stmt) return make_err(failed("approve_pending_address", "lookup failed: " + stmt.error()));
    stmt->bind(1, std::string_view(email));
    auto row = stmt->step();
    if (!row) return make_err(failed("approve_pending_address", "lookup failed: " + row.error()));
    if (!*row) return make_err(failed("approve_pending_address", "lookup failed: Query returned no rows"));
    auto pending = stmt->get_text(0);
    if (!pending) return make_err(failed("approve_pending_address", "lookup failed: " + pending.error()));
    auto channels = stmt->get_text(1);
    if (!channels) return make_err(failed("approve_pending_address", "lookup failed: " + channels.error()));
    pending_text = std::move(pending).value();
    channels_text = std::move(channels).value();
  }
  auto list = db::parse_pending_list(pending_text);
  db::remove_pending(list, address);
  nlohmann::json channels = db::parse_channel_list(channels_text);
  // The two pairs form one JSON object, which is appended as a single new channel with the fixed
  // provider "other".
  channels.push_back(nlohmann::json{{"email", address}, {"provider", "other"}});  // keys sorted on output
  const std::string pending_json = db::pending_list_json(list);
  // Gives compact JSON with non-ASCII characters kept as they are. The replace handler puts U+FFFD
  // in place of invalid UTF-8, where the default handler would throw.
  const std::string channels_json = channels.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Taken after the append, so the count includes the new channel: two stored channels give an
  // account_count of 3.
  const auto count = static_cast<std::int64_t>(channels.size());
  // One UPDATE sets all three columns, so the address cannot leave the pending list without the
  // channels and their count changing too.
  auto written = run(conn,
                     "UPDATE contacts SET pending_addresses = ?1, channels = ?2, account_count = ?3 WHERE email = ?4",
                     [&](db::Statement& s) {
                       s.bind(1, std::string_view(pending_json))
                           .bind(2, std::string_view(channels_json))
                           .bind(3, count)
                           .bind(4, std::string_view(email));
                     });
  if (!written)
    return make_err(failed("approve_pending_address", "approve_pending_address failed: " + written.error()));
  return ordered_json(nullptr);
}

// Takes the address off the pending list and writes the rest back; channels and account_count are
// not touched. An unknown email works on an empty list and updates no row, so it is not reported
// as a failed lookup.
CommandResult dismiss_pending_address(db::DbState& db, std::string email, std::string address) {
  auto guard = db.lock();
  if (!guard) return make_err("lock failed: " + guard.error());
  db::Connection& conn = guard.value().connection();
  auto list = read_pending(conn, email);
  if (!list) return make_err(failed("dismiss_pending_address", list.error()));
  db::remove_pending(*list, address);
  auto written = write_pending(conn, email, *list);
  if (!written)
    return make_err(failed("dismiss_pending_address", "dismiss_pending_address failed: " + written.error()));
  return ordered_json(nullptr);
}

}  // namespace dorv::commands
