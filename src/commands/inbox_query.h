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

// The page's view of one message: 17 of the inbox statement's 28 columns of `messages` (the others are
// read strictly too, but not kept).
struct CachedMessage {
  std::string id;
  std::string type;
  // Which client the page uses for the message ("gmail", "outlook"); absent for rows stored without one.
  std::optional<std::string> provider;
  std::string from_name;
  std::string from_email;
  std::string subject;
  std::string snippet;
  std::int64_t date = 0;
  bool is_read = false;
  bool is_starred = false;
  bool is_sent = false;
  bool is_draft = false;
  bool is_secure = false;
  std::optional<std::string> security_tier;
  std::string content_type;
  bool has_attachments = false;
  std::string label_ids;
};

// What query_inbox selects. Unset is_archived / is_spam / is_draft / is_deleted mean "must be 0".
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

// The statement text query_inbox prepares for `filter` (values are bound, never written into it).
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

// Runs the inbox statement. Each row is read strictly: a value of another storage class, or a flag outside
// the signed 32-bit range, in any of its 28 columns makes it unreadable. Errors: DbError QueryFailed
// "prepare failed: {e}", "query failed: {e}" (binding) or "row read failed: {e}" (the first unreadable
// column's error); no partial list.
// Threads: the caller holds the DbState lock.
Result<std::vector<CachedMessage>, db::DbError> query_inbox(db::Connection& conn, const InboxFilter& filter);

// JSON array of CachedMessage objects, keys in their fixed order. The texts are moved into the JSON.
nlohmann::ordered_json message_to_json(std::vector<CachedMessage>&& messages);

// Runs the inbox statement like query_inbox and writes its rows to `out` as the JSON text of the
// message_to_json array, byte for byte as the bridge writes that array (platform/json_text.h), without
// building it: `out` is replaced. The rows are read as strictly as query_inbox reads them, with the same
// errors; on an error `out` holds no usable text.
// Threads: the caller holds the DbState lock.
Result<void, db::DbError> write_inbox_page(db::Connection& conn, const InboxFilter& filter, std::string& out);

// Sets each given flag of message `id` (is_read, is_starred, is_archived, is_spam, is_deleted) in one
// UPDATE; with no flag given nothing is written. Errors: "DB lock: {e}"; "flag update failed: {e}".
// Threads: any; takes the DbState lock itself.
Result<void, std::string> build_flag_update(db::DbState& db, const std::string& id, std::optional<bool> is_read,
                                            std::optional<bool> is_starred, std::optional<bool> is_archived,
                                            std::optional<bool> is_spam, std::optional<bool> is_deleted);

}  // namespace dorv::commands
