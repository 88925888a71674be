#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/db_error.h"
#include "db/db_state.h"
#include "platform/result.h"

// The inbox statement and its rows, shared by the inbox commands and the storage accounting.
namespace dorv::commands {

// A CachedMessage, the page's view of one message, is a JSON object of 17 of the inbox statement's 28
// columns of `messages` (the others are read strictly too, but not shown), members in this order:
// "id", "type", "provider" (which client the page uses for the message, "gmail" or "outlook"; null for
// rows stored without one), "from_name", "from_email", "subject", "snippet", "date" (integer),
// "is_read", "is_starred", "is_sent", "is_draft", "is_secure" (booleans), "security_tier" (text or
// null), "content_type", "has_attachments" (boolean), "label_ids".

// What the inbox statement selects. Unset is_archived / is_spam / is_draft / is_deleted mean "must be 0".
struct InboxFilter {
  std::optional<std::string> account_email;
  std::optional<std::string> thread_id;
  std::optional<bool> is_archived;
  std::optional<bool> is_spam;
  std::optional<bool> is_draft;
  std::optional<bool> is_deleted;
  std::optional<bool> is_sent;
  std::optional<bool> is_starred;
  std::optional<std::string> security_tier;
  bool order_by_tier = false;  // green, then blue, then the rest; newest first within each
  std::optional<std::uint32_t> limit;   // 50 when unset
  std::optional<std::uint32_t> offset;  // 0 when unset
};

// The statement text write_inbox_page prepares for `filter` (values are bound, never written into it).
std::string inbox_statement(const InboxFilter& filter);

// The full-text search of search_messages: ?1 the FTS5 query as the page wrote it, ?2 the limit, ?3 the
// rank function's tally (db::SearchRankTally; each score is read through its `finish`). The best `limit`
// matches are picked inside the index before any messages row is read. The rank is the index's own bm25
// score (search_index_rank answers the same values, more cheaply), called by name so that SQLite keeps
// only the best `limit` rows while it reads the matches: FTS5's own "ORDER BY rank" first sorts every
// match, one allocation each, which the cipher's locked memory makes a system call each (a word found
// in every message took over a second at 100,000 messages).
inline constexpr const char* kSearchStatement =
    "SELECT m.id, m.from_name, m.from_email, m.subject, m.snippet, m.date, m.is_read, m.security_tier, si.score "
    "FROM (SELECT rowid, search_index_rank(search_index, ?3) AS score FROM search_index "
    "WHERE search_index MATCH ?1 ORDER BY score LIMIT ?2) si JOIN messages m ON m.rowid = si.rowid ORDER BY si.score";

// A one-phrase query's best `limit` matches, picked by the rank function alone in its first call (the
// tally's `walk`): ?1 the FTS5 query, ?2 the tally. No row: nothing matches. A row with the tally not
// `walked` (several phrases): kSearchStatement picks them. The kept rows' messages rows are then read
// one by one with kSearchHitStatement (?1 the rowid), best first.
inline constexpr const char* kSearchWalkStatement =
    "SELECT search_index_rank(search_index, ?2) FROM search_index WHERE search_index MATCH ?1 LIMIT 1";
inline constexpr const char* kSearchHitStatement =
    "SELECT id, from_name, from_email, subject, snippet, date, is_read, security_tier FROM messages WHERE rowid = ?1";

// Runs the inbox statement and writes its rows to `out` (replacing it) as the JSON text of an array of
// CachedMessage objects, as the bridge writes JSON (platform/json_text.h). Each row is read strictly: a
// value of another storage class, or a flag outside the signed 32-bit range, in any of its 28 columns makes
// it unreadable. Errors: DbError QueryFailed "prepare failed: {e}", "query failed: {e}" (binding) or
// "row read failed: {e}" (the first unreadable column's error); `out` then holds no usable text.
// Threads: the caller holds the DbState lock.
Result<void, db::DbError> write_inbox_page(db::Connection& conn, const InboxFilter& filter, std::string& out);

// Sets each given flag of message `id` (is_read, is_starred, is_archived, is_spam, is_deleted) in one
// UPDATE; with no flag given nothing is written. Errors: "DB lock: {e}"; "flag update failed: {e}".
// Threads: any; takes the DbState lock itself.
Result<void, std::string> build_flag_update(db::DbState& db, const std::string& id, std::optional<bool> is_read,
                                            std::optional<bool> is_starred, std::optional<bool> is_archived,
                                            std::optional<bool> is_spam, std::optional<bool> is_deleted);

}  // namespace dorv::commands
